// Shared helpers of the Assembler's files (set-up, split, images).
#pragma once

#include "compiler/chanasm/chanasm.hpp"
#include "host/calls.hpp"

namespace chanasm::asm_ {

namespace t {
inline Name ch_map{"ch_map"}, ad_delay{"ad_delay"}, da_delay{"da_delay"},
    capture_count{"capture_count"}, capture_points{"capture_points"}, drive2probe{"drive2probe"},
    raw_cmdq{"raw_cmdq"}, probe_cmdq{"probe_cmdq"}, drive_cmdq{"drive_cmdq"},
    envelop_cache{"envelop_cache"}, frame_symbol{"frame_symbol"}, envelop_symbol{"envelop_symbol"},
    drive_symbol{"drive_symbol"}, probe_symbol{"probe_symbol"}, drive_lists{"_drive_lists"};
}  // namespace t

// self.<table>[key]
nb::object table_get(nb::handle self, Name& table, nb::handle key);
// self.<table>[key] = value
void table_set(nb::handle self, Name& table, nb::handle key, nb::handle value);
using host::call_method;
// Unpacks an iterable into exactly `n` objects, with the host's ValueError texts.
void unpack(nb::handle seq, size_t n, nb::object* out);

// Methods of the split (split.cpp) and of the images and queries (images.cpp).
nb::object divide_cmd(nb::handle self, const Args& a);
nb::object link_wave(nb::handle self, const Args& a);
nb::object link_jump(nb::handle self, const Args& a);
nb::object optimize_probe_q(nb::handle self, const Args& a);
nb::object optimize_drive_q(nb::handle self, const Args& a);
nb::object assemble(nb::handle self, const Args& a);
nb::object probe_points(nb::handle self, const Args& a);
nb::object longest_points(nb::handle self, const Args& a);
nb::object probe_count(nb::handle self, const Args& a);
nb::object probe_list(nb::handle self, const Args& a);
nb::object trigger_count(nb::handle self, const Args& a);

}  // namespace chanasm::asm_
