#!/bin/sh
# register-asio-standin.sh WINE_RUN DLLPATH  - lists the stand-in ASIO driver in the wine prefix
#                                               (HKLM\Software\ASIO) and registers its COM class
# register-asio-standin.sh WINE_RUN --remove - removes both again
# The class id is the one in standins/asiodrv/asio_standin.h.
set -eu
run=$1
clsid='{4B4F5256-454C-4153-494F-5354414E4431}'
name='korvel stand-in'
if [ "$2" = --remove ]; then
  "$run" reg delete "HKLM\\Software\\ASIO\\$name" /f >/dev/null 2>&1 || true
  "$run" reg delete "HKLM\\Software\\Classes\\CLSID\\$clsid" /f >/dev/null 2>&1 || true
  exit 0
fi
dll="Z:$(echo "$2" | sed 's|/|\\|g')"
"$run" reg add "HKLM\\Software\\ASIO\\$name" /v CLSID /t REG_SZ /d "$clsid" /f >/dev/null
"$run" reg add "HKLM\\Software\\ASIO\\$name" /v Description /t REG_SZ /d "korvel stand-in driver" /f >/dev/null
"$run" reg add "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /t REG_SZ /d "$dll" /f >/dev/null
"$run" reg add "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /v ThreadingModel /t REG_SZ /d Apartment /f >/dev/null
