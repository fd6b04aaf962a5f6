#!/bin/sh
# Fails when the server program still has an undefined weak symbol of ours: a declaration that
# resolved to nothing would make its command a silent no-op instead of a link error. Names that
# begin with an underscore belong to the toolchain (start files, sanitizer runtimes).
# Usage: weak_symbols.sh NM PROGRAM
nm_tool=$1
program=$2
found=$("$nm_tool" -C -u "$program" | awk '($1 == "w" || $1 == "v") && $2 !~ /^_/ { $1 = ""; print }')
if [ -n "$found" ]; then
  echo "undefined weak symbols in $program:"
  echo "$found"
  exit 1
fi
echo "no undefined weak symbol of ours in $program"
