#!/bin/sh
# Formats every man page with groff's warnings on; any warning fails.
#   checkManPages.sh GROFF DIR
groff=$1
status=0
for page in "$2"/*.1; do
    warnings=$("$groff" -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:"
        echo "$warnings"
        status=1
    fi
done
exit $status
