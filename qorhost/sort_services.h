// The host's record sort of group 481 (run, record source and sink).
#pragma once

#include <map>
#include <vector>

namespace qor {

void install_sort_services(std::map<int, std::vector<void*>>& storage);

}  // namespace qor
