# The repair as a sysop would script it in awk: read the 33-line door record,
# apply every DAILYLMT.DAT line whose level matches line 11 (DLPD= to line 25,
# KB= times 1000 to line 27), turn negative values positive, and write the
# record back in canonical form (plain decimal numbers, CR LF line ends).
#
#   LC_ALL=C awk -f repair.awk -v record=SFDOORS.DAT -v limits=DAILYLMT.DAT
#
# It follows lmtpatch's rules so that both give the same record bytes: a line
# ends at CR, CR LF or LF, byte 26 ends a file, lines are cut at 255 bytes,
# DLPD= saturates to 16 bits and KB= to 32, a malformed number in the record
# ends with status 106 before anything is written. Unlike lmtpatch it
# rewrites the record in place, without forcing it to the disk.

BEGIN {
  RS = "\r\n|\r|\n"
  # Line kinds of the record: W unsigned 16-bit, L signed 32-bit, T text.
  split("W T T T L W W L T T W W W W L L T T T L T W W W W W L L W W T T W", kind, " ")
  LONG_MAX = 2147483647
  LONG_MIN = -2147483648
  if (limits == "") limits = "DAILYLMT.DAT"
  loadRecord()
  print ""
  level = rec[11]
  while (!limitsEnded && (getline line < limits) > 0) {
    if ((mark = index(line, "\032")) > 0) {
      line = substr(line, 1, mark - 1)
      limitsEnded = 1
      if (mark == 1) break
    }
    line = substr(line, 1, 255)
    comma = index(line, ",")
    lv = comma ? numberOfText(substr(line, 1, comma - 1)) : 0
    if (lv != level) continue
    if (comma) {
      n = split(substr(line, comma + 1), item, ",")
      # split() drops a trailing empty field; it applies nothing anyway.
    } else {
      n = 1
      item[1] = line
    }
    for (i = 1; i <= n; i++) applyItem(item[i])
    negativeCheck()
  }
  close(limits)
  saveRecord()
  exit 0
}

function loadRecord(    i, got, l, mark, ended) {
  ended = 0
  for (i = 1; i <= 33; i++) {
    l = ""
    if (!ended) {
      got = (getline l < record)
      if (got < 0) { print "Unable to load \"" record "\"."; exit 1 }
      if (got == 0) { ended = 1; l = "" }
      if ((mark = index(l, "\032")) > 0) { l = substr(l, 1, mark - 1); ended = 1 }
    }
    if (kind[i] == "T") {
      rec[i] = substr(l, 1, 255)
    } else {
      rec[i] = recordNumber(l)
      if (kind[i] == "W") rec[i] = word16(rec[i])
    }
  }
  close(record)
}

# A number line: control bytes and blanks first are skipped, the token ends at
# the first byte of code 32 or less, and only its first 32 bytes count.
function recordNumber(l,    v) {
  sub(/^[\001- ]+/, "", l)
  if (match(l, /[\001- ]/)) l = substr(l, 1, RSTART - 1)
  if (l == "") return 0
  v = parseNumber(substr(l, 1, 32))
  if (v == "") { print "Runtime error 106"; exit 106 }
  return v
}

# The whole text as a number, or "" when it is not one: an optional sign,
# then decimal digits up to 2147483647 or "$" and up to eight hex digits.
function parseNumber(t,    neg, v, i, d) {
  if (t !~ /^[+-]?([0-9]+|\$[0-9A-Fa-f]+)$/) return ""
  neg = substr(t, 1, 1) == "-"
  sub(/^[+-]/, "", t)
  if (substr(t, 1, 1) == "$") {
    t = toupper(substr(t, 2))
    sub(/^0+/, "", t)
    if (length(t) > 8) return ""
    v = 0
    for (i = 1; i <= length(t); i++) v = v * 16 + index("0123456789ABCDEF", substr(t, i, 1)) - 1
    if (v > LONG_MAX) v -= 4294967296
  } else {
    sub(/^0+/, "", t)
    if (length(t) > 10) return ""
    v = t + 0
    if (v > LONG_MAX) return ""
  }
  if (neg) v = v == LONG_MIN ? LONG_MIN : -v
  return v
}

# A DAILYLMT.DAT field: leading blanks are skipped; anything else that is not
# a number counts as 0.
function numberOfText(t,    v) {
  sub(/^ +/, "", t)
  v = parseNumber(t)
  return v == "" ? 0 : v
}

# Numbers are shown whole: awk would show large ones in exponent form.
function num(v) {
  return sprintf("%.0f", v)
}

function word16(v) {
  v = v % 65536
  return v < 0 ? v + 65536 : v
}

function applyItem(it,    eq, key, v) {
  if (length(it) < 3 || !(eq = index(it, "="))) return
  key = substr(it, 1, eq)
  if (key == "DLPD=") {
    v = numberOfText(substr(it, eq + 1))
    v = word16(v > 32767 ? 32767 : v < -32768 ? -32768 : v)
    print "Daily Download Files=" num(rec[25]) " File(s)"
    print "        DAILYLMT.DAT=" num(v) " File(s)"
    if (rec[25] != v) { print "Value Updated."; rec[25] = v }
  } else if (key == "KB=") {
    v = numberOfText(substr(it, eq + 1)) * 1000
    v = v > LONG_MAX ? LONG_MAX : v < LONG_MIN ? LONG_MIN : v
    print "Daily Download Bytes=" num(rec[27]) " Byte(s)"
    print "        DAILYLMT.DAT=" num(v) " Byte(s)"
    if (rec[27] != v) { print "Value Updated."; rec[27] = v }
  }
}

function negativeCheck() {
  print ""
  print "Negative Check: "
  if (rec[27] >= 0) {
    print "Daily Download Bytes: Passed!"
  } else {
    print "Daily Download Bytes: Failed!"
    rec[27] = rec[27] == LONG_MIN ? LONG_MAX : -rec[27]
    print "Updated to: " num(rec[27])
  }
  if (rec[25] < 32768) {
    print "Daily Download Files: Passed!"
  } else {
    print "Daily Download Files: Failed!"
    rec[25] = rec[25] == 32768 ? 32767 : 65536 - rec[25]
    print "Updated to: " num(rec[25])
  }
}

function saveRecord(    i) {
  for (i = 1; i <= 33; i++) {
    if (kind[i] == "T") printf "%s\r\n", rec[i] > record
    else printf "%s\r\n", num(rec[i]) > record
  }
  close(record)
}
