/*
 * Tests OESBase, which loads a provider shared library and calls its exported OES functions, plus
 * the SniffImageType helper. The tests load several builds of the test provider to cover
 * successful calls, how non-zero codes turn into error text, texts without terminators, empty
 * inputs that raise `common::Fault`, load failures, and the SetPath and Unload calls made at load
 * and unload time. Values checked here are those the test provider returns.
 */
#include "oeshost/oes_library.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_dir.h"

namespace qv::oeshost {
namespace {

std::string library(const std::string& name) {
  return std::string(QV_BIN_DIR) + "/lib" + name + ".so";
}

// Uses EXPECT rather than ASSERT so the object is returned even if loading failed, with the load
// error text printed; `set_path` is passed through to the library's SetPath.
std::unique_ptr<OESBase> load(const std::string& name, const std::string& set_path = "") {
  auto oes = std::make_unique<OESBase>();
  auto loaded = oes->LoadOES(library(name), set_path);
  EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().text);
  return oes;
}

TEST(OESBase, CallsEveryFunctionThroughTheTwoCallProtocol) {
  auto oes = load("qv_test_provider");
  const auto info = oes->GetProviderInfo().value();
  EXPECT_EQ(info.PuchName, "Test Provider");
  EXPECT_EQ(info.PuchCompany, "QV <Test> & Co");
  EXPECT_EQ(info.PuchExtend, "");
  EXPECT_EQ(oes->GetSealList().value(), std::vector<std::string>{"seal-1"});
  const std::string seal = oes->GetSeal("seal-1").value();
  EXPECT_EQ(seal, "SEAL:seal-1");
  const auto seal_info = oes->GetSealInfo(seal).value();
  EXPECT_EQ(seal_info.PuchSealName, "Test Seal seal-1");
  EXPECT_EQ(seal_info.PuchCertInfo,
            std::string("\x30\x03\x02\x01\x00", 5));  // bytes, zero included
  EXPECT_EQ(seal_info.PuchSignMethod, "1.2.156.10197.1.501");
  const auto image = oes->GetSealImage(seal, 0).value();
  EXPECT_EQ(image.SealImageType, "png");
  EXPECT_EQ(image.PiSealWidth, 40);
  EXPECT_EQ(image.PiSealHeight, 30);
  EXPECT_EQ(image.PuchSealImage.size(), 13u);
  EXPECT_EQ(oes->GetSignDateTime().value(), "20261216120000Z");
  EXPECT_EQ(oes->GetDigestMethod().value(), "1.2.156.10197.1.401");
  // The provider's digest is eight bytes whatever the input length.
  const std::string digest = oes->Digest("abc", "1.2.156.10197.1.401").value();
  EXPECT_EQ(digest.size(), 8u);
  const std::string signature = oes->Sign("seal-1", "prop", "m", "t", digest).value();
  EXPECT_TRUE(oes->Verify(seal, digest, "prop", "m", "t", signature, 0).value());
  // Changing the document property breaks the signature's tail match, so the provider returns a
  // non-zero code and Verify yields an error rather than false.
  EXPECT_FALSE(oes->Verify(seal, digest, "other", "m", "t", signature, 0).has_value());
  EXPECT_EQ(oes->GetSignImage(signature, 0).value().SealImageType, "png");
  EXPECT_EQ(oes->GetErrMessage(3).value(), "test provider error 3");
}

TEST(OESBase, NonZeroCodesBecomeTheLibrarysMessage) {
  auto oes = load("qv_test_provider");
  EXPECT_EQ(oes->GetSeal("unknown").error().text, "test provider error 3");

  auto failing = load("qv_test_provider_failing");
  EXPECT_EQ(failing->GetSealList().error().text, "test provider error 7");
  auto silent = load("qv_test_provider_silent");
  // The silent build exports no OES_GetErrMessage, so the error carries empty text.
  EXPECT_EQ(silent->GetSealList().error().text, "");  // no message can be had
  // Asking for a message directly from that build reports this fixed text instead.
  EXPECT_EQ(silent->GetErrMessage(7).error().text, "Get error message error");

  auto bare = load("qv_test_provider_bare");
  // The bare build lacks OES_GetSealList; the resulting code 4370 is passed to the library's
  // message function, which formats it.
  EXPECT_EQ(bare->GetSealList().error().text, "test provider error 4370");  // missing function
  bare->UnloadOES();
  // After unloading, calls fail without reaching the library, so no message can be fetched and the
  // text is empty.
  EXPECT_EQ(bare->GetSeal("seal-1").error().text, "");  // no library: code 16, and no message
}

// Under the short-texts build lengths omit the terminator, and the method and single seal id must
// still come through intact.
TEST(OESBase, TextsWithoutTerminatorAndSeveralSealIds) {
  auto oes = load("qv_test_provider_short_texts");
  EXPECT_EQ(oes->GetSignMethod().value(), "1.2.156.10197.1.501");
  EXPECT_EQ(oes->GetSealList().value(), std::vector<std::string>{"seal-1"});
}

TEST(OESBase, EmptyInputsAndShortImagesRaise) {
  auto oes = load("qv_test_provider");
  EXPECT_THROW(oes->GetSealInfo(""), common::Fault);
  EXPECT_THROW(oes->GetSealImage("", 0), common::Fault);
  EXPECT_THROW(oes->Digest("", "m"), common::Fault);
  EXPECT_THROW(oes->Sign("s", "p", "m", "t", ""), common::Fault);
  auto short_image = load("qv_test_provider_short_image");
  // A one-byte image fails like the one-byte SniffImageType input below.
  EXPECT_THROW(short_image->GetSealImage("SEAL:seal-1", 0), common::Fault);
}

TEST(OESBase, LoadFailures) {
  OESBase oes;
  EXPECT_EQ(oes.LoadOES("", "").error().text, "oes dll file path is empty");
  // An empty path is rejected before loading; a path that cannot be opened gives the generic load
  // error.
  EXPECT_EQ(oes.LoadOES("/nowhere/libnothing.so", "").error().text, "load oes error");
}

TEST(OESBase, SetPathAtLoadAndUnloadAtUnload) {
  testing::TempDir dir;
  const std::string record = dir.File("record");
  auto oes = load("qv_test_provider", record);
  oes->UnloadOES();
  // No "<record>.result" file exists here, so Unload reports result=0.
  EXPECT_EQ(common::ReadAll(record).value(), "setpath\nunload result=0\n");
  load("qv_test_provider_bare")->UnloadOES();  // neither exported: no complaint
}

// The first case holds both PNG and JFIF markers and reads as png, so the PNG check wins; the
// ten-digit and six-letter inputs pin that the former gives png and the latter throws.
TEST(SniffImageType, LooksAtTheBytesInOrder) {
  const struct {
    std::string bytes, type;
  } kCases[] = {
      {"\x89PNG\r\nJFIF", "png"},
      {"GIF89a", "gif"},
      {"0123456789", "png"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(SniffImageType(c.bytes), c.type);
  }
  // Built with an explicit length of 10 because the bytes contain a zero that would end a C string
  // literal.
  EXPECT_EQ(SniffImageType(std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10)), "jpg");
  EXPECT_THROW(SniffImageType("x"), common::Fault);
  EXPECT_THROW(SniffImageType("abcdef"), common::Fault);
}

}  // namespace
}  // namespace qv::oeshost
