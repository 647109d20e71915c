// The element's ownership of its children and its attribute lookup.
#include "xml/xml_node.h"

namespace tvmsg {

XmlElement::~XmlElement() {
  for (XmlNode* child : children) delete child;
}

void XmlElement::clear() {
  for (XmlNode* child : children) delete child;
  children.clear();
  attributes.clear();
  attributeOrder.clear();
  name.clear();
  selfClosing = false;
  offset = -1;
  status = 0;
}

std::string XmlElement::getAttribute(const std::string& attributeName) const {
  auto it = attributes.find(attributeName);
  return it == attributes.end() ? std::string() : it->second;
}

}  // namespace tvmsg
