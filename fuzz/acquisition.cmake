# Fuzz targets of src/acquisition.
tvmsg_fuzz_target(load_cache)
