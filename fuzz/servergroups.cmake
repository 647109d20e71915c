# Fuzz targets of the server-group model.
tvmsg_fuzz_target(group_table)
