#include "base/tuning.h"

#include <bitset>
#include <cstdlib>

namespace relrule {

const TrickInfo kTricks[static_cast<std::size_t>(Trick::kCount)] = {
    {Trick::kExitWithoutFreeing, "exit-without-freeing",
     "a run ends without freeing its relations cell by cell: a few percent of io (load and write)"},
    {Trick::kLongKeysAside, "long-keys-aside",
     "a join index whose keys mostly fit a word keeps them packed and gives the few longer ones a "
     "slow path of their own, rather than comparing every key in its cells: join2 with 1-10 % long "
     "ids"},
    {Trick::kWideKeys, "wide-keys",
     "a join index whose keys mostly take 9 to 16 bytes packs them in two words rather than "
     "comparing them in their cells: join2 with ids of 9-16 bytes"},
};

namespace {

struct Switches {
  std::bitset<static_cast<std::size_t>(Trick::kCount)> off;
  bool small = false;
};

Switches parse(std::string_view tricksOff, bool small) {
  Switches s;
  s.small = small;
  while (!tricksOff.empty()) {
    const std::size_t comma = tricksOff.find(',');
    const std::string_view name = tricksOff.substr(0, comma);
    for (const TrickInfo& t : kTricks)
      if (name == "all" || name == t.name) s.off.set(static_cast<std::size_t>(t.trick));
    if (comma == std::string_view::npos) break;
    tricksOff.remove_prefix(comma + 1);
  }
  return s;
}

Switches& switches() {
  static Switches s = [] {
    const char* off = std::getenv("RELRULE_TRICKS_OFF");
    const char* small = std::getenv("RELRULE_SMALL_SIZES");
    return parse(off != nullptr ? off : "", small != nullptr && std::string_view(small) == "1");
  }();
  return s;
}

}  // namespace

bool trickOn(Trick trick) {
  return !switches().off.test(static_cast<std::size_t>(trick));
}

bool smallSizes() {
  return switches().small;
}

void setTuningForTesting(std::string_view tricksOff, bool small) {
  switches() = parse(tricksOff, small);
}

}  // namespace relrule
