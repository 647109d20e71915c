# XML parser and node tree: pure portable code.
target_sources(tvmsg_core PRIVATE
  src/xml/delimiter_pair.cpp
  src/xml/xml_document.cpp
  src/xml/xml_node.cpp
)
