// DATA.CFG settings by name for the sandbox's writer: the line comes from the
// core's line map, as the doors read it. The writer keeps its own numbered
// lines; tests/maps holds its table and the map to the installer's.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/settings.hpp"
#include "tests/harness/sandbox.hpp"

namespace harness {

inline void set(DataCfg& data, core::Setting setting, std::string value) {
  data.set_line(core::setting_line(setting).physical_line, std::move(value));
}
inline void set(DataCfg& data, core::Setting setting, long value) {
  set(data, setting, std::to_string(value));
}
inline const std::string& get(const DataCfg& data, core::Setting setting) {
  return data.line(core::setting_line(setting).physical_line);
}
// Where a setting's line stands in a list of the file's lines.
inline size_t index_of(core::Setting setting) {
  return static_cast<size_t>(core::setting_line(setting).physical_line - 1);
}

}  // namespace harness
