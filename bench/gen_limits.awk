# Writes a DAILYLMT.DAT of `lines` lines (CR LF ends) as a busy board keeps
# one: levels 0 to 255 in a scattered order, the DLPD= and KB= items among
# the board's other items (VWR=, VER=, TL=, QL), now and then in another
# order, with a blank before the level or a negative value to repair.
#
#   awk -v lines=65536 -f gen_limits.awk > DAILYLMT.DAT
BEGIN {
  if (lines == "") lines = 256
  for (i = 0; i < lines; i++) {
    level = (i * 167 + 13) % 256
    files = (level * 7 + i % 11) % 400
    kb = (level * 1000 + i % 97 * 25) % 2000000
    if (i % 61 == 7) files = -files
    if (i % 53 == 5) kb = -kb
    lead = i % 29 == 3 ? " " : ""
    if (i % 5 == 0)
      printf "%s%d,KB=%d,VWR=%d,DLPD=%d,VER=%d\r\n", lead, level, kb, i % 30, files, i % 12
    else if (i % 7 == 0)
      printf "%s%d,DLPD=%d,KB=%d,TL=%d,QL\r\n", lead, level, files, kb, 30 + i % 90
    else
      printf "%s%d,DLPD=%d,KB=%d,VWR=%d,VER=%d,QL\r\n", lead, level, files, kb, i % 30, i % 12
  }
}
