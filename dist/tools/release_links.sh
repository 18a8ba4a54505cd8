#!/bin/sh
# The release's programs link no library but those THWN.DOC (section 2)
# lists, and need no newer C library than the one it names:
#   release_links.sh RELEASE_DIR
# Exit 77 (skipped) without objdump.
set -u
dir=$1
command -v objdump >/dev/null || { echo "objdump (binutils) is needed"; exit 77; }
runtime="libstdc++.so.6 libgcc_s.so.1 libc.so.6 libm.so.6"
glibc_max=2.34
status=0
for p in install twdoor twnewusr rlock twconsole twcfg; do
  case $p in
    twdoor | twnewusr) allowed="" ;;  # linked whole
    install) allowed="libncursesw.so.6 libtinfo.so.6 libarchive.so.13 $runtime" ;;
    *) allowed=$runtime ;;
  esac
  needed=$(objdump -p "$dir/$p" | awk '$1 == "NEEDED" { print $2 }')
  for lib in $needed; do
    case " $allowed " in
      *" $lib "*) ;;
      *) echo "$p links $lib, which THWN.DOC does not list"; status=1 ;;
    esac
  done
  newest=$(objdump -T "$dir/$p" 2>/dev/null | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
           sort -uV | tail -n 1)
  if [ -n "$newest" ] &&
     [ "$(printf '%s\n%s\n' "$newest" "$glibc_max" | sort -V | tail -n 1)" != "$glibc_max" ]; then
    echo "$p needs glibc $newest, newer than the $glibc_max THWN.DOC names"
    status=1
  fi
done
[ $status -eq 0 ] && echo "release programs link only what THWN.DOC lists"
exit $status
