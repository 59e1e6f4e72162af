// qv-devoes-init: makes a seal store with a demo seal for the development seal provider.

#include <iostream>

#include "common/flags.h"
#include "devoes/seal_store.h"

int main(int argc, char** argv) {
  std::string id;
  std::string name;
  int years = 3;
  qv::common::FlagSet flags(argc > 0 ? argv[0] : "qv-devoes-init");
  flags.String("id", &id, "demo", "id of the seal");
  flags.String("name", &name, "QV Demo Seal", "name of the seal");
  flags.Int("years", &years, 3, "years of validity");
  flags.ParseOrExit(argc, argv);
  if (flags.Rest().size() != 1) {
    std::cerr << "usage: qv-devoes-init [-id ID] [-name NAME] [-years N] STORE_FOLDER\n";
    return 2;
  }
  if (auto created = qv::devoes::SealStore::Create(flags.Rest()[0], id, name, years); !created) {
    std::cerr << "qv-devoes-init: " << created.error().text << '\n';
    return 1;
  }
  std::cout << "seal \"" << id << "\" made in " << flags.Rest()[0] << '\n';
  return 0;
}
