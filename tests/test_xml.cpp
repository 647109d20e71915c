// XmlDocument: which texts parse, the status a failure leaves, and the trees that come out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/delimiter_pair.h"
#include "xml/xml_document.h"

namespace {

using tvmsg::XmlComment;
using tvmsg::XmlDeclaration;
using tvmsg::XmlDocument;
using tvmsg::XmlElement;
using tvmsg::XmlNode;
using tvmsg::XmlText;

using tvmsg::XmlParseResult;

constexpr int kNoFailingNode = tvmsg::kXmlNoFailingNode;

std::vector<std::string> Names(const tvmsg::XmlList<const tvmsg::XmlAttribute>& attributes) {
  std::vector<std::string> names;
  for (const tvmsg::XmlAttribute& attribute : attributes) names.emplace_back(attribute.name);
  return names;
}

// EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns a
// value. The cast therefore goes ahead even on a mismatch, and callers must pass a node that
// really is an element.
const XmlElement* Element(const XmlNode* node) {
  EXPECT_EQ(node->type, tvmsg::kXmlElement);
  return static_cast<const XmlElement*>(node);
}
const XmlText* Text(const XmlNode* node) {
  EXPECT_EQ(node->type, tvmsg::kXmlText);
  return static_cast<const XmlText*>(node);
}

struct ParseCase {
  const char* what;
  const char* text;
  bool ok;
  int status;  // of the failing node; ignored on success
};

// Each row is parsed with a single root allowed. In "<a/ >" the slash is passed over and the tag
// merely opens the element, so the missing end tag gives 5, and the next row succeeds by adding
// one. In "<a x=\"1>2\"/>" the tag ends at the first >, which cuts the value off from its closing
// quote and gives 4. The backslash between two question marks keeps them and the > after them from
// being read as a trigraph.
const ParseCase kParseCases[] = {
    {"empty text", "", true, 0},
    {"whitespace only", " \r\n\t", false, kNoFailingNode},
    {"surrounding whitespace", " \r\n\t<a></a>\r\n ", true, 0},
    {"text before the first <", "x<a/>", false, kNoFailingNode},
    {"byte-order mark", "\xEF\xBB\xBF<a/>", false, kNoFailingNode},
    {"vertical tab is not whitespace", "\v<a/>", false, kNoFailingNode},
    {"lone <", "<", false, kNoFailingNode},
    // Start tags.
    {"self-closing", "<a/>", true, 0},
    {"self-closing after space", "<a />", true, 0},
    {"slash then space is not self-closing", "<a/ >", false, 5},
    {"slash then space with end tag", "<a/ ></a>", true, 0},
    {"empty tag", "<>", false, 1},
    {"tag without >", "<a", false, 1},
    {"tag of whitespace", "< \t>", false, 3},
    {"slash in place of name", "< />", false, 2},
    {"name starting with digit", "<1a/>", false, 2},
    {"digit later in name", "<a1/>", true, 0},
    {"nested child with bad name", "<a><9/></a>", false, 2},
    // Attributes.
    {"both quote kinds", "<a x=\"it's\" y='say \"hi\"'/>", true, 0},
    {"no space between attributes", "<a x=\"1\"y='2'/>", true, 0},
    {"spaces around =", "<a x = \"1\" />", true, 0},
    {"repeated name", "<a x=\"1\" x=\"2\"/>", true, 0},
    {"empty value", "<a x=\"\"></a>", true, 0},
    {"name without =", "<a x/>", false, 4},
    {"name followed by another", "<a x y=\"1\"/>", false, 4},
    {"unquoted value", "<a x=1/>", false, 4},
    {"missing closing quote", "<a x=\"1/>", false, 4},
    {"> inside a quoted value ends the tag", "<a x=\"1>2\"/>", false, 4},
    {"= without value", "<a x= >", false, 4},
    // End tags.
    {"whitespace before >", "<a></a \r\n\t>", true, 0},
    {"whitespace after </", "<a></ a>", false, 5},
    {"different name", "<a></b>", false, 5},
    {"longer name", "<a></ab>", false, 5},
    {"other case", "<a></A>", false, 5},
    {"end tag cut after name", "<a></a", false, 5},
    {"end tag name then whitespace only", "<a></a  \r\n", false, 5},
    {"crossed nesting", "<a><b></a></b>", false, 5},
    {"never closed", "<a>", false, 5},
    {"text not followed by <", "<a>text", false, 5},
    // Character data and markup inside elements.
    {"text between children", "<a> x <b/> y </a>", true, 0},
    {"CDATA inside element", "<a><![CDATA[x]]></a>", false, 5},
    {"declaration inside element", "<a><?pi x?></a>", false, 5},
    // Comments.
    {"comment before and after root", "<!-- a --><a/><!-- b -->", true, 0},
    {"comment inside element", "<a><!-- c --></a>", true, 0},
    {"comment with --", "<!-- a -- b --><a/>", true, 0},
    {"empty comment", "<!----><a/>", false, 8},
    {"empty comment inside element", "<a><!----></a>", false, 8},
    {"comment containing <!--", "<!-- a <!-- b --><a/>", false, 8},
    {"unterminated comment", "<!-- a <a/>", false, 8},
    // Declarations.
    {"two declarations before root", "<?xml version=\"1.0\"?><?app mode='x'?><a/>", true, 0},
    {"declaration only", "<?xml version=\"1.0\"?>", true, 0},
    {"declaration after root", "<a/><?xml version=\"1.0\"?>", false, kNoFailingNode},
    {"empty declaration", "<?\?><a/>", false, 6},
    {"declaration of whitespace", "<? ?><a/>", false, 6},
    {"declaration without ?>", "<?xml version=\"1.0\"<a/>", false, 6},
    {"declaration attribute without value", "<?xml version?><a/>", false, 7},
    // Document type declarations.
    {"doctype with internal subset",
     "<!DOCTYPE a [\r\n<!ELEMENT a ANY>\r\n<!ENTITY e \"x\">\r\n]>\r\n<a/>", true, 0},
    {"doctype after root", "<a/><!DOCTYPE a>", false, kNoFailingNode},
    {"doctype never balanced", "<!DOCTYPE a [ <!ELEMENT a ANY> <a/>", false, kNoFailingNode},
    {"<! at the end", "<!", false, kNoFailingNode},
    // More than one top-level element.
    {"second root", "<a/><b/>", false, kNoFailingNode},
};

TEST(Xml, parse_accepts_and_rejects_by_table) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.what);
    XmlDocument doc;
    const XmlParseResult result = doc.Parse(c.text, false);
    EXPECT_EQ(static_cast<bool>(result), c.ok);
    EXPECT_EQ(result.status, c.ok ? 0 : c.status);
  }
}

struct WhereCase {
  const char* what;
  const char* text;
  int status;
  int offset, line, column;
};

// Where a failed parse points: the start of the deepest failing construct, past the whitespace
// before it, or where the document level stopped; LF ends a line, CR is a column like any byte.
const WhereCase kWhereCases[] = {
    {"element on a later line", "<a>\r\n  <b>\n\t<c x=1/>\n</b></a>", 4, 12, 3, 2},
    {"inner failure, outer still open", "<a>\n <b></c></b></a>", 5, 5, 2, 2},
    {"comment", "<a/>\n\n   <!---->", 8, 9, 3, 4},
    {"declaration", " \n<?x a?><r/>", 7, 2, 2, 1},
    {"stray text after the root", "<a/>\r\n  x", kNoFailingNode, 8, 2, 3},
    {"second root", "<a/>\n<b/>", kNoFailingNode, 5, 2, 1},
    {"whitespace only", " \n ", kNoFailingNode, 3, 2, 2},
    {"text before the root", "x<a/>", kNoFailingNode, 0, 1, 1},
};

TEST(Xml, a_failed_parse_gives_the_failing_offset_line_and_column) {
  for (const WhereCase& c : kWhereCases) {
    SCOPED_TRACE(c.what);
    XmlDocument doc;
    const XmlParseResult result = doc.Parse(c.text, false);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.offset, c.offset);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.column, c.column);
  }
  XmlDocument doc;
  const XmlParseResult ok = doc.Parse("\n<a/>", false);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ok.status, 0);
}

TEST(Xml, parse_null_and_empty_texts) {
  XmlDocument doc;
  // A null text is refused while an empty one is accepted, yet both leave the document without
  // nodes. A true result therefore doesn't promise a root.
  EXPECT_FALSE(doc.Parse(nullptr, false));
  EXPECT_TRUE(doc.Nodes().empty());
  EXPECT_TRUE(doc.Parse("", false));
  EXPECT_EQ(doc.Root(), nullptr);
  EXPECT_TRUE(doc.Nodes().empty());
}

TEST(Xml, top_level_doctype_skipped_without_node) {
  XmlDocument doc;
  // The subset nests angle brackets and has another pair inside a quoted default, so the skip has
  // to go on to the > that balances the opening <. Ending at the first > would stop right after
  // ANY, in the middle of the subset.
  ASSERT_TRUE(
      doc.Parse("<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a x CDATA "
                "\"<y>\">]>\r\n<!-- c --><a/>",
                false));
  // Declaration, comment and element: neither the document type nor the line breaks between the
  // items add a node.
  ASSERT_EQ(doc.Nodes().size(), 3u);
  EXPECT_EQ(doc.Nodes()[0]->type, tvmsg::kXmlDeclaration);
  EXPECT_EQ(doc.Nodes()[1]->type, tvmsg::kXmlComment);
  EXPECT_EQ(doc.Nodes()[2], doc.Root());
}

TEST(Xml, parse_multiple_roots_when_allowed) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse("<a/>\r\n<b></b><!-- c -->", true));
  ASSERT_EQ(doc.Nodes().size(), 3u);
  EXPECT_EQ(doc.Root(), doc.Nodes()[0]);
  EXPECT_EQ(Element(doc.Nodes()[1])->name, "b");
  EXPECT_EQ(doc.Nodes()[2]->type, tvmsg::kXmlComment);
  EXPECT_EQ(doc.Parse("<a/><1/>", true).status, 2);
}

TEST(Xml, parse_server_group_document_tree) {
  const char* text =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
      "<GServs ValidTime=\"180\" UpdateTime=\"20081201\">\r\n"
      "\t<vodtracker MaskBit=\"4\" Ver=\"1\">\r\n"
      "\t\t<!-- vodtracker servers -->\r\n"
      "\t\t<group MatchKey=\"0\">\r\n"
      "\t\t\t<host>\r\n\t\t\t\t173.243.236.11:443\r\n\t\t\t</host>\r\n"
      "\t\t\t<host>\r\n\t\t\t\t45.231.224.107:17788\r\n\t\t\t</host>\r\n"
      "\t\t</group>\r\n"
      "\t\t<group MatchKey=\"1\"/>\r\n"
      "\t</vodtracker>\r\n"
      "\t<vodheart Ver=\"1\"></vodheart>\r\n"
      "</GServs>\r\n";
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse(text, false));
  ASSERT_EQ(doc.Nodes().size(), 2u);
  ASSERT_EQ(doc.Nodes()[0]->type, tvmsg::kXmlDeclaration);
  auto* declaration = static_cast<const XmlDeclaration*>(doc.Nodes()[0]);
  EXPECT_EQ(declaration->name, "xml");
  EXPECT_EQ(Names(declaration->attributes), (std::vector<std::string>{"version", "encoding"}));
  EXPECT_EQ(declaration->GetAttribute("encoding"), "gb2312");

  const XmlElement* root = doc.Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, doc.Nodes()[1]);
  EXPECT_EQ(root->name, "GServs");
  EXPECT_EQ(root->GetAttribute("ValidTime"), "180");
  EXPECT_EQ(root->GetAttribute("UpdateTime"), "20081201");
  EXPECT_EQ(root->GetAttribute("validtime"), "");
  ASSERT_EQ(root->children.size(), 2u);
  const XmlElement* tracker = Element(root->children[0]);
  EXPECT_EQ(tracker->name, "vodtracker");
  EXPECT_EQ(tracker->GetAttribute("MaskBit"), "4");
  EXPECT_EQ(Element(root->children[1])->name, "vodheart");
  EXPECT_TRUE(Element(root->children[1])->children.empty());

  ASSERT_EQ(tracker->children.size(), 3u);
  ASSERT_EQ(tracker->children[0]->type, tvmsg::kXmlComment);
  EXPECT_EQ(static_cast<const XmlComment*>(tracker->children[0])->text, " vodtracker servers ");
  const XmlElement* group = Element(tracker->children[1]);
  EXPECT_EQ(group->GetAttribute("MatchKey"), "0");
  const char* hosts[] = {"173.243.236.11:443", "45.231.224.107:17788"};
  ASSERT_EQ(group->children.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const XmlElement* host = Element(group->children[i]);
    EXPECT_EQ(host->name, "host");
    ASSERT_EQ(host->children.size(), 1u);
    EXPECT_EQ(Text(host->children[0])->text, hosts[i]);
  }
  const XmlElement* empty = Element(tracker->children[2]);
  EXPECT_TRUE(empty->selfClosing);
  EXPECT_EQ(empty->GetAttribute("MatchKey"), "1");
  EXPECT_FALSE(group->selfClosing);
}

TEST(Xml, attributes_order_first_value_and_bytes_kept) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse("<a q='say \"hi\"' x=\"1\"/b=\"&amp; &#65;\" x=\"2\" e=\"\"/>", false));
  const XmlElement* a = doc.Root();
  EXPECT_EQ(Names(a->attributes), (std::vector<std::string>{"q", "x", "b", "x", "e"}));
  EXPECT_EQ(a->attributes[3].value, "2");
  EXPECT_EQ(a->GetAttribute("q"), "say \"hi\"");
  EXPECT_EQ(a->GetAttribute("x"), "1");
  EXPECT_EQ(a->GetAttribute("b"), "&amp; &#65;");
  EXPECT_EQ(a->GetAttribute("e"), "");
  EXPECT_EQ(a->GetAttribute("missing"), "");
  EXPECT_TRUE(a->selfClosing);
}

TEST(Xml, text_trimmed_of_whitespace_and_hyphens_at_both_ends) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse("<a>\r\n\t- -x-y &amp; z- -\t\r\n<b/>  --  <c/>\f</a>", false));
  const XmlElement* a = doc.Root();
  // The run of spaces and hyphens between the two child elements counts as a text node, whereas a
  // run of whitespace alone would add none.
  ASSERT_EQ(a->children.size(), 5u);
  // Trimming takes spaces and hyphens in any mixture from both ends and stops at the first other
  // character, so the hyphen in "x-y" stays.
  EXPECT_EQ(Text(a->children[0])->text, "x-y &amp; z");
  EXPECT_EQ(Element(a->children[1])->name, "b");
  EXPECT_EQ(Text(a->children[2])->text, "");  // only hyphens and spaces: a node, empty
  EXPECT_EQ(Element(a->children[3])->name, "c");
  EXPECT_EQ(Text(a->children[4])->text, "\f");  // form feed is not whitespace
}

TEST(Xml, offsets_where_each_step_started) {
  // 0123 4567 89
  // <a>\n <b/>\n t\n</a>
  const std::string text = "<a>\n <b/>\n t\n<!--c--></a>";
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse(text.c_str(), false));
  const XmlElement* a = doc.Root();
  EXPECT_EQ(a->offset, 0);
  ASSERT_EQ(a->children.size(), 3u);
  EXPECT_EQ(a->children[0]->offset, 3);  // before the whitespace that precedes "<b/>"
  // The letter t is at 11, but the text node carries 13, the position of the < that ends its run.
  // The comment after it starts there too, so the two siblings share an offset and offsets don't
  // identify a node.
  EXPECT_EQ(a->children[1]->offset, static_cast<int>(text.find("<!--")));  // where the run ends
  EXPECT_EQ(a->children[2]->offset, static_cast<int>(text.find("<!--")));
  for (const XmlNode* child : a->children) EXPECT_EQ(child->status, 0);
}

TEST(Xml, parse_again_replaces_tree) {
  XmlDocument doc;
  EXPECT_EQ(doc.Parse("<a><b><c x=1/></b></a>", false).status, 4);
  EXPECT_NE(doc.Root(), nullptr);  // the partly built tree stays owned by the document
  ASSERT_TRUE(doc.Parse("<z/>", false));
  ASSERT_EQ(doc.Nodes().size(), 1u);
  EXPECT_EQ(doc.Root()->name, "z");
  doc.Clear();
  EXPECT_EQ(doc.Root(), nullptr);
  EXPECT_TRUE(doc.Nodes().empty());
}

// A tree of many storage blocks reads back whole, and its names, values and texts are the
// document's own bytes, not copies of them.
TEST(Xml, a_large_tree_reads_back_and_points_into_the_text) {
  constexpr int kSections = 8;
  constexpr int kAddresses = 2000;
  std::string text = "<r>";
  for (int s = 0; s < kSections; ++s) {
    text += "<s n=\"" + std::to_string(s) + "\">";
    for (int h = 0; h < kAddresses; ++h) text += "<h>host-address-" + std::to_string(h) + ":80</h>";
    text += "</s>";
  }
  text += "</r>";
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse(text.c_str(), false));
  const auto inText = [&text](std::string_view view) {
    return view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
  };
  ASSERT_EQ(doc.Root()->children.size(), static_cast<size_t>(kSections));
  for (int s = 0; s < kSections; ++s) {
    const XmlElement* section = Element(doc.Root()->children[s]);
    EXPECT_EQ(section->GetAttribute("n"), std::to_string(s));
    EXPECT_TRUE(inText(section->attributes[0].value));
    ASSERT_EQ(section->children.size(), static_cast<size_t>(kAddresses));
    for (int h : {0, kAddresses / 2, kAddresses - 1}) {
      const XmlElement* host = Element(section->children[h]);
      EXPECT_EQ(host->name, "h");
      EXPECT_TRUE(inText(host->name));
      EXPECT_EQ(Text(host->children[0])->text, "host-address-" + std::to_string(h) + ":80");
      EXPECT_TRUE(inText(Text(host->children[0])->text));
    }
  }
}

// The innermost text ends up one level below the wrappers: depth 2 with "<x/>" gives
// "<e><e><x/></e></e>", three levels in all.
std::string Nested(int depth, const char* innermost) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += innermost;
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

TEST(Xml, depth_bounded_with_status_on_too_deep_element) {
  XmlDocument doc;
  EXPECT_TRUE(doc.Parse(Nested(tvmsg::kXmlMaxDepth - 1, "<last/>").c_str(), false));

  // The tree reads its names from the text, which must outlive it.
  const std::string tooDeep = Nested(tvmsg::kXmlMaxDepth, "<last/>");
  ASSERT_FALSE(doc.Parse(tooDeep.c_str(), false));
  const XmlElement* e = doc.Root();
  int depth = 1;
  while (!e->children.empty()) {
    EXPECT_EQ(e->status, 5);
    e = Element(e->children.back());
    ++depth;
  }
  EXPECT_EQ(depth, tvmsg::kXmlMaxDepth + 1);
  EXPECT_EQ(e->name, "last");
  EXPECT_EQ(e->status, 5);

  // Far deeper than any stack would take if nesting were unbounded.
  const XmlParseResult deep = doc.Parse(Nested(200000, "").c_str(), false);
  EXPECT_EQ(deep.status, 5);
  EXPECT_EQ(deep.offset, 3 * tvmsg::kXmlMaxDepth) << "the first element too deep";
}

TEST(Xml, width_many_siblings_in_order) {
  std::string text = "<r>";
  // The siblings all sit at level 2, so the depth limit doesn't apply, however many there are.
  for (int i = 0; i < 100000; ++i) text += "<h n=\"" + std::to_string(i) + "\"/>";
  text += "</r>";
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse(text.c_str(), false));
  ASSERT_EQ(doc.Root()->children.size(), 100000u);
  EXPECT_EQ(Element(doc.Root()->children[99999])->GetAttribute("n"), "99999");
}

TEST(Xml, extract_delimited_text) {
  const tvmsg::DelimiterPair tag{"<", ">"};
  const tvmsg::DelimiterPair declaration{"<?", "?>"};
  // Extract looks for the opening delimiter from pos on and returns what lies before the closing
  // one, with end just past it. In "ab<cd>ef" the pair stands at 2 and 5, so the text is "cd" and
  // end is 6. An end of -1 means nothing was found, and empty content counts as that too. In "<?>"
  // the single question mark doesn't serve both delimiters.
  struct Case {
    const tvmsg::DelimiterPair* pair;
    const char* text;
    int64_t pos;
    const char* result;
    int64_t end;
  } cases[] = {
      {&tag, "ab<cd>ef", 0, "cd", 6},
      {&tag, "<a><b>", 1, "b", 6},
      {&tag, "<>", 0, "", -1},
      {&tag, "<ab", 0, "", -1},
      {&tag, "ab>", 0, "", -1},
      {&tag, "<a>", 4, "", -1},
      {&declaration, "<?x ?>", 0, "x ", 6},
      {&declaration, "<?\?>", 0, "", -1},
      {&declaration, "<?>", 0, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tvmsg::DelimitedText found = c.pair->Extract(c.text, c.pos);
    EXPECT_EQ(found.text, c.result);
    EXPECT_EQ(found.end, c.end);
  }
}

}  // namespace

namespace {

// A stop that counts the questions and answers yes from the `yesFrom`-th on (0: never).
struct CountingStop {
  int asked = 0;
  int yesFrom = 0;
  // Static, so that its address fits a plain function pointer; the object to count in comes
  // through the context.
  static bool Requested(const void* context) {
    // Casting const away is valid because the objects passed in are themselves declared non-const.
    auto* self = const_cast<CountingStop*>(static_cast<const CountingStop*>(context));
    // The count goes up before the comparison, so every question is counted. With yesFrom at 3 the
    // first two answers are no and the third is yes. The last test is needed because any count is
    // at least 0.
    return ++self->asked >= self->yesFrom && self->yesFrom != 0;
  }
};

// A document of `groups` groups of 4 hosts: 1 + groups * 9 nodes.
std::string LongDocument(int groups) {
  std::string text = "<GServs>";
  for (int i = 0; i < groups; ++i) {
    text += "<group>";
    for (int h = 0; h < 4; ++h) text += "<host>10.0.0." + std::to_string(h + 1) + ":80</host>";
    text += "</group>";
  }
  return text + "</GServs>";
}

}  // namespace

// A long parse asks about every 4096 nodes whether to go on: a stop that never answers yes
// changes nothing of the tree, one that does fails the parse at once after its answer.
TEST(Xml, a_long_parse_asks_to_go_on_and_stops_when_told) {
  const std::string text = LongDocument(10000);  // 90,001 nodes
  XmlDocument plain;
  ASSERT_TRUE(plain.Parse(text.c_str(), false));

  CountingStop never;
  tvmsg::XmlParseStop askNever{&CountingStop::Requested, &never};
  XmlDocument asked;
  ASSERT_TRUE(asked.Parse(text.c_str(), false, &askNever));
  EXPECT_EQ(never.asked, 90001 / 4096);
  ASSERT_NE(asked.Root(), nullptr);
  EXPECT_EQ(asked.Root()->children.size(), plain.Root()->children.size());
  EXPECT_EQ(Element(asked.Root()->children.back())->children.back()->offset,
            Element(plain.Root()->children.back())->children.back()->offset);

  CountingStop third;
  third.yesFrom = 3;
  tvmsg::XmlParseStop askThird{&CountingStop::Requested, &third};
  XmlDocument stopped;
  const XmlParseResult stoppedResult = stopped.Parse(text.c_str(), false, &askThird);
  EXPECT_FALSE(stoppedResult);
  EXPECT_EQ(third.asked, 3) << "asked again after it was told to stop";
  EXPECT_GT(stoppedResult.status, 0);
  ASSERT_NE(stopped.Root(), nullptr);
  EXPECT_LT(stopped.Root()->children.size(), 3u * 4096 / 9 + 2) << "parsed on after the stop";

  // A stop without a function is no stop.
  tvmsg::XmlParseStop empty;
  XmlDocument unasked;
  EXPECT_TRUE(unasked.Parse(text.c_str(), false, &empty));
}
