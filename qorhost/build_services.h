// The host's services for the model-building routines: the level index,
// names and options, the memory figure, format instances and the extensions
// "wqeavl", "wqeaa" and "wqefmt", with the counters and failure switches the
// tests use.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor {

class Session;

// Counters and switches. A switch "at n" makes the n-th such call from now
// fail, once (0 turns it off).
struct BuildHost {
  std::atomic<int64_t> live_trees{0};
  std::atomic<int64_t> extension_loads{0};
  std::atomic<int64_t> extension_unloads{0};

  std::atomic<bool> avl_extension_present{true};
  std::atomic<bool> map_extension_present{true};
  std::atomic<bool> format_extension_present{true};
  std::atomic<int64_t> fail_tree_create_at{0};
  std::atomic<int64_t> fail_tree_insert_at{0};
  std::atomic<int64_t> fail_format_instance_at{0};

  // Clears the switches (not the counters).
  void reset_switches();
};
BuildHost& build_host();

// The extension of that name ("wqeavl", "wqeaa", "wqefmt"), or null.
void* build_extension_load(const std::u16string& name);

// Destroys the trees and text maps the step made and left (a step that
// ended early leaves them); how many there were.
int64_t build_objects_end_step();

// Fills the service slots and gives the session its default VALIDVARNAME and
// host character encoding unless they are set.
void install_build_services(Session& session, std::map<int, std::vector<void*>>& storage);

}  // namespace qor
