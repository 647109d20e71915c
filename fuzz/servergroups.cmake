# Self-registration: the reader of version records.
tvmsg_fuzz_target(version_record)
