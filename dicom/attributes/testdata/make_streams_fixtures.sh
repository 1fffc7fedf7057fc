#!/bin/sh
# Rebuilds the stream fixtures: a small image dataset written by pydicom,
# rewritten by DCMTK in each uncompressed transfer syntax, with and without
# preamble and file meta information.
set -e
cd "$(dirname "$0")"
/usr/bin/python3 make_streams_fixtures.py streams_base.dcm
for t in ti te tb; do
  dcmconv +$t streams_base.dcm streams_$t.dcm
  dcmconv -F +$t streams_base.dcm streams_bare_$t.dcm
done
rm streams_base.dcm
