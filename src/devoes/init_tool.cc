// qv-devoes-init: makes a seal store with a demo seal for the development seal provider, and on
// request a development root that issues its certificates and a time-stamp authority.

#include <iostream>

#include "common/flags.h"
#include "devoes/seal_store.h"

namespace {

// Printed with exit code 2 when the positional arguments or -years are wrong.
constexpr char kUsage[] =
    "usage: qv-devoes-init [-id ID] [-name NAME] [-years N] [-ca ROOT_FOLDER] [-tsa] "
    "STORE_FOLDER\n";

}  // namespace

int main(int argc, char** argv) {
  std::string id;
  std::string name;
  std::string root;
  int years = 3;
  bool time_stamps = false;
  // argv[0] names the program in flag messages; argc can be zero, hence the fixed fallback.
  qv::common::FlagSet flags(argc > 0 ? argv[0] : "qv-devoes-init");
  flags.String("id", &id, "demo", "id of the seal");
  flags.String("name", &name, "QV Demo Seal", "name of the seal");
  flags.Int("years", &years, 3, "years of validity");
  flags.String("ca", &root, "",
               "folder of the development root that issues the certificates (made there when it "
               "holds none)");
  flags.Bool("tsa", &time_stamps, false,
             "give the store a time-stamp authority: every signature value gets a time stamp");
  flags.ParseOrExit(argc, argv);
  // Exactly one store folder is required and -years must be at least 1; failures later exit with
  // 1.
  if (flags.Rest().size() != 1 || years < 1) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& store = flags.Rest()[0];
  // Create receives the root folder even when it is empty, the default when -ca is not given.
  if (auto created = qv::devoes::SealStore::Create(store, id, name, years, root); !created) {
    std::cerr << "qv-devoes-init: " << created.error().text << '\n';
    return 1;
  }
  if (time_stamps) {
    // The time-stamp authority is made only after the store was created, with the same validity
    // and root folder.
    if (auto made = qv::devoes::SealStore::CreateTimeStampAuthority(store, years, root); !made) {
      std::cerr << "qv-devoes-init: " << made.error().text << '\n';
      return 1;
    }
  }
  std::cout << "seal \"" << id << "\" made in " << store << '\n';
  // The root certificate path is printed only when -ca named a folder.
  if (!root.empty()) std::cout << "trust anchor: " << root << "/root-cert.pem\n";
  if (time_stamps) std::cout << "time stamps by: " << store << "/tsa/tsa-cert.pem\n";
  return 0;
}
