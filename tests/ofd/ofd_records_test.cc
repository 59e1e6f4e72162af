/*
 * Tests the record layer that reads and writes OFD.xml, Document.xml, signature descriptions and
 * signature lists. Reading matches elements by local name, so any namespace prefix, or none, reads
 * alike. Writing always uses the ofd: prefix and a UTF-8 declaration. Some elements, such as
 * Keywords and Signatures, are written even when empty, while optional attributes such as Clip
 * appear only when set. CustomData keeps its inner markup verbatim, so writing and reading again
 * leaves nested markup whole.
 */
#include "ofd/ofd_records.h"

#include <gtest/gtest.h>

namespace qv::ofd {
namespace {

// The same OFD in three forms: the usual prefix, another prefix bound to the same namespace, and
// no namespace at all.
TEST(OfdRecords, ReadsAnyPrefixTheSame) {
  const std::string kForms[] = {
      R"(<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" Version="1.0" DocType="OFD"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>)",
      R"(<x:OFD xmlns:x="http://www.ofdspec.org/2016" Version="1.0" DocType="OFD"><x:DocBody><x:DocRoot>Doc_0/Document.xml</x:DocRoot></x:DocBody></x:OFD>)",
      R"(<OFD Version="1.0" DocType="OFD"><DocBody><DocRoot>Doc_0/Document.xml</DocRoot></DocBody></OFD>)",
  };
  for (const auto& form : kForms) {
    SCOPED_TRACE(form);
    const OFD ofd = ReadOFD(form).value();
    EXPECT_EQ(ofd.Version, "1.0");
    ASSERT_EQ(ofd.DocBodyList.size(), 1u);
    EXPECT_EQ(ofd.DocBodyList[0].DocRoot, "Doc_0/Document.xml");
  }
  // A root with another name fails, and so does markup that is not well-formed.
  EXPECT_FALSE(ReadOFD("<Document/>").has_value());
  EXPECT_FALSE(ReadOFD("<OFD>").has_value());
}

// The written form keeps only what the record holds. The source declaration is replaced, Version
// comes before DocType whatever the input order, and the Versions element is dropped. Empty
// Keywords, CustomDatas and Signatures elements are added. The title's ampersand is escaped again.
TEST(OfdRecords, RewritesOnlyWhatTheModelHoldsInItsOwnForm) {
  const std::string source =
      R"(<?xml version="1.0"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" DocType="OFD" Version="1.1">)"
      R"(<ofd:DocBody><ofd:DocInfo><ofd:Title> A &amp; B </ofd:Title><ofd:CustomDatas>)"
      R"(<ofd:CustomData Name="raw">keep <b>this</b> &amp; as is</ofd:CustomData></ofd:CustomDatas></ofd:DocInfo>)"
      R"(<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot><ofd:Versions><ofd:Version/></ofd:Versions></ofd:DocBody>)"
      R"(<ofd:DocBody><ofd:DocInfo/><ofd:DocRoot>Doc_1/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>)";
  OFD ofd = ReadOFD(source).value();
  // The entity is decoded on reading and the spaces are kept.
  EXPECT_EQ(ofd.DocBodyList[0].docInfo.Title, " A & B ");  // untrimmed
  // A change made in the model after reading shows up in the second DocBody of the output.
  ofd.DocBodyList[1].Signatures = "Doc_1/Signs/Signatures.xml";
  EXPECT_EQ(
      WriteOFD(ofd),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" Version=\"1.1\" DocType=\"OFD\">"
      "<ofd:DocBody><ofd:DocInfo><ofd:Title> A &amp; B </ofd:Title><ofd:Keywords></ofd:Keywords>"
      "<ofd:CustomDatas><ofd:CustomData Name=\"raw\">keep <b>this</b> &amp; as "
      "is</ofd:CustomData></ofd:CustomDatas>"
      "</ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot><ofd:Signatures></"
      "ofd:Signatures></ofd:DocBody>"
      "<ofd:DocBody><ofd:DocInfo><ofd:Keywords></ofd:Keywords><ofd:CustomDatas></ofd:CustomDatas></"
      "ofd:DocInfo>"
      "<ofd:DocRoot>Doc_1/Document.xml</ofd:DocRoot><ofd:Signatures>Doc_1/Signs/Signatures.xml</"
      "ofd:Signatures>"
      "</ofd:DocBody></ofd:OFD>");
}

// Found by fuzzing: the raw markup of a CustomData ended at the first like-named end tag, so nested
// markup was cut and the rewritten OFD.xml was not well-formed.
TEST(OfdRecords, CustomDataKeepsNestedMarkupWhole) {
  // Each inner text holds something that looks like the CustomData end tag: a nested CustomData, a
  // comment, a CDATA section, a processing instruction, and an attribute value containing ">".
  const std::string kInners[] = {
      "a<ofd:CustomData Name=\"inner\">b</ofd:CustomData>c",
      "<!-- </ofd:CustomData> -->x",
      "<![CDATA[</ofd:CustomData>]]>",
      "<x a='>'/><?pi </ofd:CustomData> ?>",
  };
  for (const std::string& inner : kInners) {
    SCOPED_TRACE(inner);
    const std::string source =
        R"(<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocInfo><ofd:CustomDatas>)"
        R"(<ofd:CustomData Name="outer">)" +
        inner +
        R"(</ofd:CustomData></ofd:CustomDatas></ofd:DocInfo>)"
        R"(<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>)";
    const OFD ofd = ReadOFD(source).value();
    // The stored markup is the inner text exactly, up to the matching end tag.
    EXPECT_EQ(ofd.DocBodyList[0].docInfo.CustomDataList.at(0).markup, inner);
    // Reading the written text again must succeed, which shows the rewritten OFD.xml is still
    // well-formed.
    const auto again = ReadOFD(WriteOFD(ofd));
    ASSERT_TRUE(again.has_value()) << again.error().text;
    EXPECT_EQ(again->DocBodyList[0].DocRoot, "Doc_0/Document.xml");
  }
}

// The provider's empty middle field and the empty Clip of the first stamp leave no attribute.
// CheckMethod is written on References, and the seal's BaseLoc is written even though it is empty.
TEST(OfdRecords, SignatureDescriptionAndListForms) {
  Signature signature;
  signature.provider = {"P", "", "1.0"};
  signature.SignatureDateTime = "20261216000000Z";
  signature.SignatureMethod = "1.2.156.10197.1.501";
  signature.CheckMethod = "1.2.156.10197.1.401";
  signature.ReferenceList = {{"/OFD.xml", "AAAA"}};
  signature.StampAnnotList = {{"1", "1", "10 20 40 40", ""}, {"2", "1", "1 2 3 4", "0 0 8 40"}};
  signature.SignedValue = "SignedValue.dat";
  EXPECT_EQ(
      WriteSignature(signature),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ofd:Signature xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:SignedInfo>"
      "<ofd:Provider ProviderName=\"P\" Version=\"1.0\"></ofd:Provider>"
      "<ofd:SignatureDateTime>20261216000000Z</ofd:SignatureDateTime>"
      "<ofd:SignatureMethod>1.2.156.10197.1.501</ofd:SignatureMethod>"
      "<ofd:References CheckMethod=\"1.2.156.10197.1.401\"><ofd:Reference FileRef=\"/OFD.xml\">"
      "<ofd:CheckValue>AAAA</ofd:CheckValue></ofd:Reference></ofd:References>"
      "<ofd:StampAnnot PageRef=\"1\" ID=\"1\" Boundary=\"10 20 40 40\"></ofd:StampAnnot>"
      "<ofd:StampAnnot PageRef=\"2\" ID=\"1\" Boundary=\"1 2 3 4\" Clip=\"0 0 8 "
      "40\"></ofd:StampAnnot>"
      "<ofd:Seal><ofd:BaseLoc></ofd:BaseLoc></ofd:Seal></ofd:SignedInfo>"
      "<ofd:SignedValue>SignedValue.dat</ofd:SignedValue></ofd:Signature>");
  // A list with MaxSignId "s8" and one signature; its empty middle field leaves the Type attribute
  // out.
  const Signatures list{"s8", {{"8", "", "Sign_7/Signature.xml"}}};
  EXPECT_EQ(WriteSignatures(list),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:Signatures "
            "xmlns:ofd=\"http://www.ofdspec.org/2016\">"
            "<ofd:MaxSignId>s8</ofd:MaxSignId><ofd:Signature ID=\"8\" "
            "BaseLoc=\"Sign_7/Signature.xml\"></ofd:Signature>"
            "</ofd:Signatures>");
  // The written list reads back with the same BaseLoc.
  EXPECT_EQ(ReadSignatures(WriteSignatures(list)).value().SignatureLocList[0].BaseLoc,
            "Sign_7/Signature.xml");
}

// MaxUnitID is trimmed and read as a number, and a value that is not a number fails the whole
// read. The namespace URI "x" reads fine because matching goes by local name.
TEST(OfdRecords, DocumentAndPage) {
  const Document document =
      ReadDocument(
          R"(<ofd:Document xmlns:ofd="x"><ofd:CommonData><ofd:MaxUnitID> 12 </ofd:MaxUnitID><ofd:PageArea>)"
          R"(<ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages>)"
          R"(<ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>)")
          .value();
  EXPECT_EQ(document.MaxUnitID, 12);
  EXPECT_EQ(document.pageArea.PhysicalBox, "0 0 210 297");
  ASSERT_EQ(document.PageLocList.size(), 1u);
  EXPECT_EQ(document.PageLocList[0].BaseLoc, "Pages/Page_0/Content.xml");
  EXPECT_FALSE(
      ReadDocument("<Document><CommonData><MaxUnitID>x</MaxUnitID></CommonData></Document>")
          .has_value());
}

}  // namespace
}  // namespace qv::ofd
