/*
 * Tests InvocationTable, built from the config's daemon and subprocess provider rows. A row gives
 * an id, a display name and an optional unload flag. The table tells whether a provider is reached
 * by message to the daemon or by a child process, and whether to unload its DLL. It also lists the
 * providers, which MarshalProviderList turns into JSON.
 */
#include "server/oes/provider_registry.h"

#include <gtest/gtest.h>

namespace qv::oes {
namespace {

// Subprocess rows default to none, so most cases configure only daemon rows.
InvocationTable tableOf(std::vector<std::vector<std::string>> daemon,
                        std::vector<std::vector<std::string>> subprocess = {}) {
  server::Config config;
  config.oes.daemon.providers = std::move(daemon);
  config.oes.subprocess.providers = std::move(subprocess);
  return InvocationTable::LoadOESProviders(config);
}

TEST(InvocationTable, RowsAndUnloadFlags) {
  // Third column: "T" and "1" give true, while "yes", "False" and a missing column give false.
  // Columns after the third are ignored, and a row with only an id is skipped.
  const InvocationTable table = tableOf({{"only-id"},
                                         {"plain", "Plain"},
                                         {"yes", "Yes", "yes"},
                                         {"t", "T", "T"},
                                         {"one", "One", "1", "ignored"},
                                         {"off", "Off", "False"}});
  const struct {
    std::string id;
    bool unload;
  } kCases[] = {{"plain", false}, {"yes", false},   {"t", true}, {"one", true},
                {"off", false},   {"only-id", true} /* skipped row: not found gives true */};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(table.LookupUnloadDll(c.id), c.unload);
  }
  EXPECT_FALSE(table.GetOESInvokeMethod("only-id").has_value());
  // Five of the six rows: the one-column row is not listed.
  EXPECT_EQ(table.ProviderList().size(), 5u);
}

TEST(InvocationTable, MethodLookupLowerCasesTheRequestedId) {
  const InvocationTable table =
      tableOf({{"abc", "ABC provider"}, {"Abc2", "Mixed"}}, {{"sub", "Sub"}});
  EXPECT_EQ(table.GetOESInvokeMethod("ABC").value(), OESInvokeMethod::OESInvokeByMessage);
  EXPECT_EQ(table.GetOESInvokeMethod("sub").value(), OESInvokeMethod::OESInvokeBySubProcess);
  // The unload lookup takes the id as given: ABC is not in the daemon list, so true.
  EXPECT_TRUE(table.LookupUnloadDll("ABC"));
  // An id configured with capitals is listed but never reached.
  auto mixed = table.GetOESInvokeMethod("Abc2");
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().text, "not supported oes provider");
}

TEST(InvocationTable, ALaterRowReplacesAnEarlierOneOfTheSameList) {
  // In one list the later row wins for both name and flag. The same id in the other list is still
  // listed separately, one entry per list.
  const InvocationTable table = tableOf({{"a", "First"}, {"a", "Second", "true"}}, {{"a", "Sub"}});
  EXPECT_TRUE(table.LookupUnloadDll("a"));
  const auto list = table.ProviderList();
  ASSERT_EQ(list.size(), 2u);  // listed once per list
  EXPECT_EQ(list[0].pn, "Second");
  EXPECT_EQ(list[1].pn, "Sub");
}

TEST(ProviderList, MarshalsAsCompactJsonOrNull) {
  EXPECT_EQ(MarshalProviderList({}), "null");
  EXPECT_EQ(MarshalProviderList({{"Abc", "A <&> B"}, {"x", "\xe7\xad\xbe"}}),
            "[{\"p\":\"Abc\",\"pn\":\"A \\u003c\\u0026\\u003e "
            "B\"},{\"p\":\"x\",\"pn\":\"\xe7\xad\xbe\"}]");
}

}  // namespace
}  // namespace qv::oes
