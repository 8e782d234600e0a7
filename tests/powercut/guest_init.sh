#!/bin/busybox sh
# The init of the power-cut guest. For each file system named in
# /etc/powercut.conf and each case, it makes the file system on a sparse
# image, lays out a BBS folder, records every block write of one run of
# lmtpatch through the log-writes target, then replays the log onto a copy of
# the image taken before the run, stopping at every flush, FUA write and
# mark: each of those states is what a power cut there would leave. Each is
# mounted as a reboot would mount it (journal or log recovery included) and
# checked. Results go to the serial console, one tagged line each:
#   RUN fs case exit=N record=old|new|... entries=N
#   POINT fs case n entry kind record=... names=ok|... mount=ok|failed
#   SELFCHECK fs case ok|differs
#   DONE
# The host reads them; nothing else on the console matters.
/bin/busybox mkdir -p /proc /sys /dev /bin /sbin /usr/bin /usr/sbin /tmp /img /mnt/rec /mnt/chk
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
# The images live in memory; sparse files cost only what is written.
mount -t tmpfs -o size=90% tmpfs /img
export PATH=/bin:/sbin:/usr/bin:/usr/sbin

say() { echo "$@" >/dev/ttyS0; }
finish() { say "DONE"; sync; poweroff -f; }

. /etc/powercut.conf

for module in loop dm-mod dm-log-writes crc32c_generic $MODULES; do
  modprobe "$module" 2>/dev/null || say "NOTE cannot load $module"
done
[ -b /dev/loop0 ] || mknod /dev/loop0 b 7 0
[ -e /dev/mapper/control ] || { mkdir -p /dev/mapper; mknod /dev/mapper/control c 10 236; }

OLD=/data/SFDOORS.DAT
LIMITS=/data/DAILYLMT.DAT

# The new record: what the same program makes of the record in memory.
mkdir -p /tmp/learn && cp $OLD $LIMITS /tmp/learn/
(cd /tmp/learn && /bin/lmtpatch SFDOORS.DAT >/dev/null 2>&1)
NEW=/tmp/new.rec
cp /tmp/learn/SFDOORS.DAT $NEW
cmp -s $OLD $NEW && { say "NOTE the program does not change the record"; finish; }

make_fs() { # fs device
  case "$1" in
  ext4) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
  xfs) mkfs.xfs -q -f "$2" ;;
  btrfs) mkfs.btrfs -q -f "$2" ;;
  vfat) mkfs.vfat "$2" ;;
  exfat) mkfs.exfat "$2" ;;
  esac >/dev/null 2>&1
}

image_size() {
  case "$1" in
  xfs) echo 300M ;;
  btrfs) echo 128M ;;
  *) echo 64M ;;
  esac
}

# The folders of each case under the file system's root. bbs/ is where the
# program runs; the record is bbs/SFDOORS.DAT or, through a link, data/.
lay_out() { # case root
  mkdir -p "$2/bbs"
  cp $LIMITS "$2/bbs/DAILYLMT.DAT"
  case "$1" in
  plain) cp $OLD "$2/bbs/SFDOORS.DAT" ;;
  others)
    cp $OLD "$2/bbs/SFDOORS.DAT"
    cp $OLD "$2/bbs/SFMESS.DAT"
    cp $LIMITS "$2/bbs/LIMITS.BAK"
    echo "board notes" >"$2/bbs/NOTES.TXT"
    ;;
  symlink)
    mkdir -p "$2/data"
    cp $OLD "$2/data/SFDOORS.DAT"
    ln -s ../data/SFDOORS.DAT "$2/bbs/SFDOORS.DAT"
    ;;
  hardlink | held-in-place)
    cp $OLD "$2/bbs/SFDOORS.DAT"
    ln "$2/bbs/SFDOORS.DAT" "$2/bbs/SFDOORS.BAK"
    ;;
  esac
}

# Runs the program in bbs/. In the case held-in-place, the run is held just
# after it has written the new content over the record's old bytes, before
# the old tail is cut (hold_in_save), the disk is synced and marked there, as
# a journal commit on a timer could fall, and the run then goes on.
run_program() { # case
  if [ "$1" != held-in-place ]; then
    /bin/lmtpatch SFDOORS.DAT >/tmp/console 2>&1
    return
  fi
  rm -f /tmp/held /tmp/go
  mkfifo /tmp/held /tmp/go
  LD_PRELOAD=/lib/hold_in_save.so LMT_HOLD_AT=write LMT_HOLD_NOTIFY_FD=3 LMT_HOLD_WAIT_FD=4 \
    /bin/lmtpatch SFDOORS.DAT >/tmp/console 2>&1 3>/tmp/held 4</tmp/go &
  child=$!
  exec 5</tmp/held 6>/tmp/go
  if read -r -n 1 byte <&5; then
    sync
    dmsetup message lw 0 mark cut
  else
    say "NOTE the run was not held at the write"
  fi
  exec 6>&- 5<&-
  wait $child
}

# Where the record's bytes are, relative to the root.
record_of() {
  [ "$1" = symlink ] && echo data/SFDOORS.DAT || echo bbs/SFDOORS.DAT
}

# Every name of the case's folders with its kind and, for a file, its bytes'
# checksum; the record's names are judged on their own.
listing() { # case root
  for folder in bbs data; do
    [ -d "$2/$folder" ] || continue
    ls -A "$2/$folder" | sort | while read -r name; do
      path="$2/$folder/$name"
      if [ "$folder/$name" = "$(record_of "$1")" ] ||
        { [ "$name" = SFDOORS.BAK ] && [ "$1" != others ]; }; then
        echo "$folder/$name record"
      elif [ -L "$path" ]; then
        echo "$folder/$name link $(readlink "$path")"
      elif [ -f "$path" ]; then
        echo "$folder/$name file $(md5sum <"$path" | cut -d' ' -f1)"
      else
        echo "$folder/$name other"
      fi
    done
  done
}

judge_record() { # path
  if [ ! -e "$1" ]; then echo missing
  elif cmp -s "$1" $OLD; then echo old
  elif cmp -s "$1" $NEW; then echo new
  elif [ ! -s "$1" ]; then echo empty
  else echo torn
  fi
}

# The names that differ from the listing before the run, joined by commas.
judge_names() { # case root expected
  listing "$1" "$2" >/tmp/names.now
  if cmp -s /tmp/names.now "$3"; then
    echo ok
  else
    diff "$3" /tmp/names.now | sed -n 's/^\([-+]\)\([^-+].*\)$/\1\2/p' | cut -d' ' -f1 |
      sort -u | tr '\n' ',' | sed 's/,$//'
  fi
}

forget() { # fs
  [ "$1" = btrfs ] && /bin/logreplay forget-btrfs 2>/dev/null
  return 0
}

check_point() { # fs case n entry kind expected
  /bin/logreplay copy /img/work.img /img/check.img
  forget "$1"
  losetup /dev/loop2 /img/check.img
  if mount -t "$1" /dev/loop2 /mnt/chk 2>/dev/null; then
    record=$(judge_record "/mnt/chk/$(record_of "$2")")
    names=$(judge_names "$2" /mnt/chk "$6")
    umount /mnt/chk
    mounted=ok
  else
    record=unknown names=unknown mounted=failed
  fi
  losetup -d /dev/loop2
  rm -f /img/check.img
  say "POINT $1 $2 $3 $4 $5 record=$record names=$names mount=$mounted"
}

run_case() { # fs case
  fs=$1 name=$2
  rm -f /img/*.img
  truncate -s "$(image_size "$fs")" /img/data.img
  losetup /dev/loop0 /img/data.img
  make_fs "$fs" /dev/loop0 || { say "NOTE mkfs.$fs failed"; losetup -d /dev/loop0; return; }
  mount -t "$fs" /dev/loop0 /mnt/rec || { say "NOTE cannot mount $fs"; losetup -d /dev/loop0; return; }
  lay_out "$name" /mnt/rec
  listing "$name" /mnt/rec >/tmp/names.before
  umount /mnt/rec
  /bin/logreplay copy /img/data.img /img/start.img
  truncate -s 256M /img/log.img
  losetup /dev/loop1 /img/log.img
  dmsetup create lw --noudevsync --table "0 $(blockdev --getsz /dev/loop0) log-writes /dev/loop0 /dev/loop1"
  dmsetup mknodes lw
  if ! mount -t "$fs" /dev/mapper/lw /mnt/rec; then
    say "NOTE cannot mount $fs through log-writes"
    dmsetup remove --noudevsync lw
    losetup -d /dev/loop1
    losetup -d /dev/loop0
    return
  fi
  dmsetup message lw 0 mark mounted
  (cd /mnt/rec/bbs && run_program "$name")
  code=$?
  dmsetup message lw 0 mark "exit$code"
  after=$(judge_record "/mnt/rec/$(record_of "$name")")
  umount /mnt/rec
  dmsetup message lw 0 mark unmounted
  case "$(dmsetup status lw)" in
  *logging_disabled*) say "NOTE the log filled up" ;;
  esac
  dmsetup remove --noudevsync lw
  losetup -d /dev/loop1
  losetup -d /dev/loop0
  entries=$(/bin/logreplay entries /img/log.img)
  say "RUN $fs $name exit=$code record=$after entries=$entries"
  mv /img/start.img /img/work.img
  n=0 done_to=0
  /bin/logreplay points /img/log.img >/tmp/points
  while read -r entry kind mark; do
    /bin/logreplay apply /img/log.img /img/work.img "$done_to" $((entry + 1))
    done_to=$((entry + 1))
    n=$((n + 1))
    [ "$kind" = mark ] && kind="mark:$mark"
    check_point "$fs" "$name" "$n" "$entry" "$kind" /tmp/names.before
  done </tmp/points
  /bin/logreplay apply /img/log.img /img/work.img "$done_to" "$entries"
  if /bin/logreplay same /img/work.img /img/data.img; then
    say "SELFCHECK $fs $name ok"
  else
    say "SELFCHECK $fs $name differs"
  fi
  rm -f /img/*.img
}

for fs in $FILESYSTEMS; do
  for name in $CASES; do
    case "$fs:$name" in
    vfat:plain | vfat:others | exfat:plain | exfat:others) ;;
    vfat:* | exfat:*) continue ;;
    esac
    run_case "$fs" "$name"
  done
done
finish
