# Fuzz targets of the XML parser.
tvmsg_fuzz_target(xml_parse)
