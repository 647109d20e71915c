# Fuzz targets of the server-group model.
tvmsg_fuzz_target(group_table)
# Self-registration: the reader of version records.
tvmsg_fuzz_target(version_record)
