/*
 * Exercises CommandProcessor end to end against a registry of test provider libraries, checking
 * the result file each command writes and the error text and log lines it yields. The fixture
 * builds one registry from six entries, including one whose library path does not exist and one
 * with only an id, and hands it to the processor. Each test encodes a parameter record that names
 * a provider and the shared result file, runs `ProcessCmd` or `ProcessMessage`, then reads the
 * result file back. The "test" provider appends its SetPath, Sign and Unload events to a record
 * file, so tests can check call order and the provider cache.
 */
#include "oeshost/command_processor.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/files.h"
#include "protocol/records.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qv::oeshost {
namespace {

// Builds the shared library path from the build's binary directory, e.g. "qv_test_provider"
// becomes "<QV_BIN_DIR>/libqv_test_provider.so".
std::string library(const std::string& name) {
  return std::string(QV_BIN_DIR) + "/lib" + name + ".so";
}

class CommandProcessorTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `dir_` exists before its record path is used here,
  // and `registry_` before `processor_` receives it; `log_` comes first so it captures messages
  // from loading.
  CommandProcessorTest()
      : registry_(ProviderRegistry::LoadOESProviders({
            {"test", "Test", library("qv_test_provider"), dir_.File("record")},
            {"failing", "Failing", library("qv_test_provider_failing")},
            {"empty-seal", "Empty seal", library("qv_test_provider_empty_seal")},
            {"Capital", "Capital", library("qv_test_provider")},
            {"broken", "Broken", "/nowhere/lib.so"},
            {"short"},
        })),
        processor_(registry_) {}

  // The parameter record JSON of `Record` for provider `provider`, result file `result`.
  template <typename Record>
  std::string parameters(Record record, const std::string& provider, bool unload = false) {
    // The record is taken by value, so filling these three fields leaves the caller's copy
    // unchanged and lets one record be reused under several providers.
    record.provider = provider;
    // Every command writes to this one path, which is the record file's path plus ".result", the
    // name the test provider's Unload checks for.
    record.result_file = result();
    record.is_unload_dll = unload;
    return protocol::Encode(record);
  }
  // The result file's path: the test provider checks for it when it is unloaded.
  std::string result() const { return dir_.File("record.result"); }
  // Calls `value()` without a check, so it is only used where the command is expected to have left
  // a result file.
  std::string resultContent() const { return common::ReadAll(result()).value(); }

  // Declared first so the capture is active while the fixture's registry loads the libraries.
  testing::LogCapture log_;
  testing::TempDir dir_;
  ProviderRegistry registry_;
  CommandProcessor processor_;
};

// The command word is given in mixed case here and is still accepted.
TEST_F(CommandProcessorTest, SealListInAnyCase) {
  ASSERT_TRUE(
      processor_.ProcessCmd("GetSealList", parameters(protocol::GetSealListParameter{}, "test"))
          .has_value());
  const auto seals = protocol::DecodeSealList(resultContent()).value();
  ASSERT_EQ(seals.size(), 1u);
  EXPECT_EQ(seals[0].id, "seal-1");
  EXPECT_EQ(seals[0].name, "Test Seal seal-1");
  EXPECT_EQ(seals[0].width, 40);
  EXPECT_EQ(seals[0].height, 30);
  // The image is the provider's 13 raw image bytes, base64 encoded behind a PNG data URL prefix;
  // width, height and name come from the seal image and seal info calls.
  EXPECT_EQ(seals[0].img, "data:image/png;base64," +
                              common::Base64Encode(std::string("\x89PNG\r\n\x1a\nIMAGE", 13)));
}

TEST_F(CommandProcessorTest, SealBaseInfoDigestAndSign) {
  protocol::GetSealParameter seal;
  seal.seal_id = "seal-1";
  ASSERT_TRUE(processor_.ProcessCmd("getseal", parameters(seal, "test")).has_value());
  EXPECT_EQ(resultContent(), "SEAL:seal-1");

  protocol::GetBaseInfoParameter base;
  base.seal_id = "seal-1";
  ASSERT_TRUE(processor_.ProcessCmd("getbaseinfo", parameters(base, "test")).has_value());
  EXPECT_EQ(
      resultContent(),
      R"({"provider":{"PuchName":"Test Provider","PuchCompany":"QV \u003cTest\u003e \u0026 Co","PuchVersion":"1.0","PuchExtend":""},)"
      R"("seal_width":40,"seal_height":30,"signature_datetime":"20261216120000Z",)"
      R"("signature_method":"1.2.156.10197.1.501","digest_method":"1.2.156.10197.1.401"})");

  protocol::DigestParameter digest;
  digest.digest_data = common::Base64Encode("abc");
  // Both inputs are set, and the result must equal the digest of "abc", so the inline data is used
  // and this file is ignored.
  digest.digest_file = dir_.Write("other", "something else");  // digest_data wins
  ASSERT_TRUE(processor_.ProcessCmd("digest", parameters(digest, "test")).has_value());
  const std::string value = resultContent();
  EXPECT_EQ(value.size(), 8u);
  digest.digest_data.clear();
  digest.digest_file = dir_.Write("data", "abc");
  ASSERT_TRUE(processor_.ProcessCmd("digest", parameters(digest, "test")).has_value());
  // The same 8-byte digest from a file holding "abc" shows the file path and the base64 path feed
  // the provider the same bytes.
  EXPECT_EQ(resultContent(), value);

  protocol::SignParameter sign;
  sign.puch_seal_id = "seal-1";
  sign.puch_doc_property = "Doc_0/Signs/Sign_0/Signature.xml";
  sign.puch_digest_value = common::Base64Encode("DG");
  sign.puch_sign_datetime = "ignored";
  ASSERT_TRUE(processor_.ProcessCmd("sign", parameters(sign, "test")).has_value());
  // The library's own method and date-time are signed, not the record's date-time.
  EXPECT_EQ(resultContent(),
            "SIGNATURE(seal-1|Doc_0/Signs/Sign_0/"
            "Signature.xml|1.2.156.10197.1.501|20261216120000Z|4447)");
}

// Each case writes "stale" into the result file first, so an empty file afterwards proves the
// failing command truncated it.
TEST_F(CommandProcessorTest, FailuresLeaveAnEmptyResultFile) {
  protocol::GetSealParameter seal;
  seal.seal_id = "nope";
  protocol::DigestParameter digest;
  protocol::DigestParameter bad_base64;
  bad_base64.digest_data = "!!";
  // The file is set too, yet the command still fails on the undecodable data rather than reading
  // the file instead.
  bad_base64.digest_file = dir_.Write("data", "abc");
  protocol::SignParameter sign;
  const struct {
    std::string name, command, parameters, error, logged;
  } kCases[] = {
      {"unknown seal", "getseal", parameters(seal, "test"), "test provider error 3",
       "oes get seal sealId(nope) error(test provider error 3)"},
      {"nothing to digest", "digest", parameters(digest, "test"), "digest data is nil",
       "[error] digest data is nil"},
      {"bad base64", "digest", parameters(bad_base64, "test"),
       "illegal base64 data at input byte 0", "base64 decode digest data error("},
      {"no digest value", "sign", parameters(sign, "test"), "digest value is nil",
       "[error] digest value is nil"},
      {"unknown provider", "getseal", parameters(seal, "nobody"), "unknown seal provider",
       "get oes handle error(unknown seal provider)"},
      {"capital id", "getseal", parameters(seal, "capital"), "unknown seal provider",
       "new oes error(unknown seal provider)"},
      {"unloadable", "getseal", parameters(seal, "broken"), "load oes error",
       "get oes handle error(load oes error)"},
      {"library error", "getseallist", parameters(protocol::GetSealListParameter{}, "failing"),
       "test provider error 7", "oes get seal list error(test provider error 7)"},
  };
  // The registry entry named "Capital" cannot be reached as "capital" and logs a different message
  // from an unregistered id, while "TEST" in a later test does reach "test".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    common::WriteFile(result(), "stale");
    auto processed = processor_.ProcessCmd(c.command, c.parameters);
    ASSERT_FALSE(processed.has_value());
    EXPECT_EQ(processed.error().text, c.error);
    EXPECT_TRUE(log_.Contains(c.logged));
    EXPECT_EQ(resultContent(), "");
  }
}

// These inputs are rejected before any result file is opened, so the file must not exist
// afterwards.
TEST_F(CommandProcessorTest, RefusalsBeforeTheRecordWriteNoResultFile) {
  const struct {
    std::string name, command, parameters, error;
  } kCases[] = {
      {"empty command", "", "{}", "command or parameters is empty"},
      {"empty parameters", "getseal", "", "command or parameters is empty"},
      {"unknown word", "sealit", parameters(protocol::GetSealParameter{}, "test"),
       "unknown command"},
      {"undecodable", "getseal", R"({"seal_id":5})",
       "json: cannot unmarshal number into field seal_id of type string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto processed = processor_.ProcessCmd(c.command, c.parameters);
    ASSERT_FALSE(processed.has_value());
    EXPECT_EQ(processed.error().text, c.error);
    EXPECT_FALSE(common::IsFileExists(result()));
  }
  // The undecodable case also logs the decoder's message under the get-seal prefix.
  EXPECT_TRUE(
      log_.Contains("unmarshal get seal parameter object error(json: cannot unmarshal number"));
  // With a provider but no result path, the command fails on the empty path, and the log shows an
  // attempt to write the result file that failed with "no such file or directory".
  auto no_path = processor_.ProcessCmd("getseal", R"({"provider":"test"})");
  EXPECT_EQ(no_path.error().text, "result file path is empty");
  EXPECT_TRUE(log_.Contains(
      "write get seal result file error(写文件失败, 原因: no such file or directory)"));
}

// The "empty-seal" library returns empty seal data, which raises a Fault inside the command; the
// guard logs it and still reports success, leaving the result file empty.
TEST_F(CommandProcessorTest, AFaultEndsTheCommandThroughTheGuardAsASuccess) {
  ASSERT_TRUE(
      processor_
          .ProcessCmd("getseallist", parameters(protocol::GetSealListParameter{}, "empty-seal"))
          .has_value());
  EXPECT_TRUE(log_.Contains("[error] process command exception(seal data is empty)"));
  EXPECT_EQ(resultContent(), "");
}

// Unloading on the sign command means the provider's Unload runs inside it; "unload result=0"
// shows the result file did not yet exist then, so unloading precedes the result write.
TEST_F(CommandProcessorTest, UnloadRunsBeforeTheResultWrite) {
  protocol::SignParameter sign;
  sign.puch_seal_id = "seal-1";
  sign.puch_digest_value = common::Base64Encode("DG");
  ASSERT_TRUE(processor_.ProcessCmd("sign", parameters(sign, "test", true)).has_value());
  EXPECT_FALSE(resultContent().empty());
  // Loaded again for the next command, which calls OES_SetPath again.
  ASSERT_TRUE(processor_.ProcessCmd("sign", parameters(sign, "test")).has_value());
  // Each sign logs "sign" twice because the two-call protocol calls OES_Sign once for the size and
  // once for the data.
  EXPECT_EQ(common::ReadAll(dir_.File("record")).value(),
            "setpath\nsign\nsign\nunload result=0\nsetpath\nsign\nsign\n");  // two calls a sign
}

// "test" and "TEST" each load the library, giving two "setpath" lines; unloading "TEST" unloads
// only one, and "result=1" because the earlier getseal had written the result file.
TEST_F(CommandProcessorTest, TwoSpellingsOfAProviderAreTwoCacheEntries) {
  protocol::GetSealParameter seal;
  seal.seal_id = "seal-1";
  ASSERT_TRUE(processor_.ProcessCmd("getseal", parameters(seal, "test")).has_value());
  ASSERT_TRUE(processor_.ProcessCmd("getseal", parameters(seal, "TEST")).has_value());
  ASSERT_TRUE(processor_.ProcessCmd("unloadoes", R"({"provider":"TEST"})").has_value());
  EXPECT_EQ(common::ReadAll(dir_.File("record")).value(), "setpath\nsetpath\nunload result=1\n");
}

// `ProcessMessage` takes a path to a JSON file whose "command" names the command and whose
// "cmd_parameters" holds the parameter record as a JSON string.
TEST_F(CommandProcessorTest, MessagesNameAParameterFile) {
  protocol::GetSealParameter seal;
  seal.seal_id = "seal-1";
  const std::string message = dir_.Write(
      "command.json", protocol::Encode(protocol::Command{"getseal", parameters(seal, "test")}));
  ASSERT_TRUE(processor_.ProcessMessage(message).has_value());
  EXPECT_EQ(resultContent(), "SEAL:seal-1");
  EXPECT_TRUE(common::IsFileExists(message));  // the caller owns it

  const std::string mixed = dir_.Write(
      "mixed.json", R"({"command":"UnloadOES","cmd_parameters":"{\"provider\":\"test\"}"})");
  // The mixed-case "UnloadOES" message file is kept after success.
  ASSERT_TRUE(processor_.ProcessMessage(mixed).has_value());
  EXPECT_TRUE(common::IsFileExists(mixed));
  const std::string lower =
      dir_.Write("lower.json", R"({"command":"unloadoes","cmd_parameters":"{bad"})");
  EXPECT_FALSE(processor_.ProcessMessage(lower).has_value());
  // With the lower-case "unloadoes", the message file is deleted even though its parameters fail
  // to decode.
  EXPECT_FALSE(common::IsFileExists(lower));  // deleted although the record was bad

  EXPECT_FALSE(processor_.ProcessMessage(dir_.File("missing.json")).has_value());
  // A missing message file fails at reading, and the log quotes the open error with the path.
  EXPECT_TRUE(log_.Contains("read message data file error(open " + dir_.File("missing.json")));
  const std::string object =
      dir_.Write("object.json", R"({"command":"getseal","cmd_parameters":{}})");
  // "cmd_parameters" must be a string; an object fails to decode the command record.
  EXPECT_FALSE(processor_.ProcessMessage(object).has_value());
  EXPECT_TRUE(log_.Contains("unmarshal command object error("));
}

}  // namespace
}  // namespace qv::oeshost
