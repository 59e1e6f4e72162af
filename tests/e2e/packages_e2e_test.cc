// Packages that ZIP readers accept though their first bytes are no local header, or whose
// entries are laid out otherwise (tests/support/zip_variants.py makes them from a fixture): each
// opens, reads, signs and saves in place through the real service, and the saved package verifies.

#include <gtest/gtest.h>

#include "dev_service.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

TEST(PackagesE2eTest, EveryLayoutThatZipReadersAcceptOpensSignsSavesAndVerifies) {
  DevService service;
  const std::string fixture = testing::CopyFixture("annotated-6p.ofd", service.folder().path());
  const std::string folder = service.File("variants");
  testing::Program make(
      "/usr/bin/env", {"python3", QV_SOURCE_DIR "/tests/support/zip_variants.py", fixture, folder},
      service.folder().path().string(), service.File("variants.txt"));
  ASSERT_EQ(make.WaitForExit(60), 0) << testing::ReadFileOrEmpty(service.File("variants.txt"));

  auto run = [&](std::vector<std::string> arguments) {
    arguments.push_back("--server=" + service.url());
    testing::Program sign(service.File("qv-sign"), arguments, service.folder().path().string(),
                          service.File("cli.txt"));
    const int status = sign.WaitForExit(120);
    return std::pair{status, testing::ReadFileOrEmpty(service.File("cli.txt"))};
  };
  for (const char* variant :
       {"eocd-first.ofd", "prefixed.ofd", "data-descriptors.ofd", "zip64.ofd", "stored.ofd"}) {
    SCOPED_TRACE(variant);
    const std::string document = folder + "/" + variant;
    auto [read, ofd] = run({"read", document, "OFD.xml"});
    EXPECT_EQ(read, 0) << ofd;
    EXPECT_NE(ofd.find("DocBody"), std::string::npos) << ofd;
    auto [signed_status, said] = run({"sign", document, "--provider", "dev", "--seal", "demo",
                                      "--page", "1", "--x", "20", "--y", "30", "--in-place"});
    ASSERT_EQ(signed_status, 0) << said << testing::ReadFileOrEmpty(service.File("server.log"));
    auto [verified, report] = run({"verify", document, "--intact-is-enough"});
    EXPECT_EQ(verified, 0) << report;
    EXPECT_NE(report.find("Doc_0/Signs/Sign_0/Signature.xml: intact"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace qv::e2e
