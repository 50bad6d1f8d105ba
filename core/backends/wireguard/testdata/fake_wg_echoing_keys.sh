#!/bin/sh
# Stands for a wg that fails and quotes what it was given, keys included.
echo "Key is not the correct length or format: \`$(sed -n 's/^PrivateKey = //p' "$3")'" >&2
sed -n 's/^PresharedKey = //p' "$3"
exit 1
