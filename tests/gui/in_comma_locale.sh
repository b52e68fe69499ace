#!/bin/sh
# Runs a window test program with LC_ALL set to a locale whose decimal separator is a
# comma (de_DE.UTF-8), made by localedef into a folder of the build; arguments after the
# first two go to the program. Exit status 77 (skipped) when this machine cannot make it.
set -u
program=$1
folder=$2
shift 2

if [ ! -f "$folder/de_DE.UTF-8/LC_NUMERIC" ]; then
  mkdir -p "$folder"
  if ! command -v localedef >/dev/null 2>&1; then
    echo "skipped: localedef is missing, so no comma-decimal locale can be made"
    exit 77
  fi
  # localedef reports warnings with a non-zero status while still writing the locale.
  localedef -c -i de_DE -f UTF-8 "$folder/de_DE.UTF-8" >/dev/null 2>&1
  if [ ! -f "$folder/de_DE.UTF-8/LC_NUMERIC" ]; then
    echo "skipped: localedef could not make de_DE.UTF-8 (is the locales package installed?)"
    exit 77
  fi
fi

LOCPATH=$folder LC_ALL=de_DE.UTF-8 CORVANE_EXPECT_DECIMAL_COMMA=1 exec "$program" "$@"
