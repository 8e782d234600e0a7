// The state of one save of a file on the POSIX host: how it is saved and
// why, and where its new file stands. The steps that act on it are in
// posix_replace.cpp.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_REPLACEMENT_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_REPLACEMENT_H

#include <limits.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_loaded.h"

namespace lmt::posix {

// How the file is saved.
enum class Route : uint8_t {
  ReplaceUnnamed, // a new file with no name until it goes in place
  ReplaceNamed,   // a new file under a name of its own
  WriteInPlace,   // the file itself, written over
};

// Why the save takes its route; the list in posix_replace.cpp's header says
// each in words.
enum class RouteReason : uint8_t {
  Replaceable,       // a regular file with one name, in a folder that takes a new file
  NewFile,           // nothing stands under the name yet
  NoUnnamedFiles,    // the file system makes no unnamed files
  NotRegular,        // a device or a FIFO
  SeveralNames,      // a file with several names
  NoFolder,          // a link whose target cannot be resolved
  OwnedByAnother,    // a record this user does not own
  FolderTakesNoFile, // a folder that takes no new file
  FolderKeepsName,   // a folder that keeps its entries, or a file mounted on the name
  RightsNotTaken,    // the new file cannot take all of the record's rights
  CannotName,        // the new file cannot be given a name
};

// Where the new file stands.
enum class NewFileState : uint8_t {
  None,     // there is none (any more): nothing to remove
  Unnamed,  // made with no name: closing it removes it
  Named,    // stands under newName, and a signal removes it
  NameLost, // what stands under newName is not the new file: left alone
};

// The path comes last, so that a save, which writes only its start, touches
// as few pages as it can.
struct Replacement {
  host::Handle handle;
  Route route;
  RouteReason reason;
  NewFileState newFile;
  bool existed;               // something stood under the name at the start
  bool ownsFolder;            // the folder was opened for this save, not by the load
  const LoadedFile* loaded;   // the load of the record, or nullptr
  int folder;                 // the folder that holds the record, or -1
  struct stat identity;       // the record that is replaced, as it is now
  NameStatus look;            // what its name in the folder was found to be
  size_t length;              // the bytes of new content the program has written
  char name[NAME_MAX + 1];    // the record's name in the folder
  char newName[NAME_MAX + 1]; // the new file's name there
  char path[kPathRoom];       // the record's path, for a record with no known folder
};

} // namespace lmt::posix

#endif
