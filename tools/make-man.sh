#!/usr/bin/env bash
# make-man.sh FFSPACK OUT: the man page ffspack(1) in roff, made from the
# program's own help (ffspack --help and each command's --help), so the two
# never disagree.
set -eu
[ $# -eq 2 ] || { echo "usage: make-man.sh FFSPACK OUT" >&2; exit 2; }
ffspack=$1 out=$2
# Help text as preformatted roff: backslashes escaped, a leading . or ' kept
# from being read as a request.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
{
  echo '.TH FFSPACK 1 "" "kestrel" "User Commands"'
  echo '.SH NAME'
  echo 'ffspack \- compile installation scripts, build, inspect and try setup programs'
  echo '.SH SYNOPSIS'
  echo '.B ffspack'
  echo '\fICOMMAND\fR [\fIARGS\fR]'
  echo '.SH DESCRIPTION'
  echo '.nf'
  "$ffspack" --help | roff
  echo '.fi'
  echo '.SH COMMANDS'
  for command in $("$ffspack" --help | sed -n 's/^  \([a-z]\+\) .*/\1/p'); do
    echo ".SS $command"
    echo '.nf'
    "$ffspack" "$command" --help | roff
    echo '.fi'
  done
  echo '.SH FILES'
  echo 'The stubs install.exe and uninst.exe, the UI driver and the helper of'
  echo '\fBffspack try\fR stand beside ffspack in a build tree, or in'
  echo '\fI../share/kestrel\fR relative to it when installed.'
  echo '.SH SEE ALSO'
  echo 'The script reference script.md and the other documents in share/doc/kestrel.'
} >"$out.tmp"
mv "$out.tmp" "$out"
