# Fuzz targets of the tracker message codec.
tvmsg_fuzz_target(oudpmr)
tvmsg_fuzz_target(builders)
