// Shared helpers of the Assembler's files (set-up, split, images).
#pragma once

#include "compiler/chanasm/chanasm.hpp"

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
// Unpacks an iterable into exactly `n` objects, with the host's ValueError texts.
void unpack(nb::handle seq, size_t n, nb::object* out);

// Methods of the split (split.cpp) and of the images and queries (images.cpp), their arguments
// bound by the Signatures they are registered with (assembler.cpp).
nb::object divide_cmd(nb::handle self, const Bound& v);         // (ch_id, cmdq)
nb::object link_wave(nb::handle self, const Bound& v);          // (drive_ch, cmdq)
nb::object link_jump(nb::handle self, const Bound& v);          // (drive_queue, probe_queue,
                                                                //  drive_symbol, probe_symbol)
nb::object optimize_probe_q(nb::handle self, const Bound& v);   // (queue)
nb::object optimize_drive_q(nb::handle self, const Bound& v);   // (queue, symbol)
nb::object assemble(nb::handle self, const Bound& v);           // ()
nb::object probe_points(nb::handle self, const Bound& v);       // (probe_ch)
nb::object longest_points(nb::handle self, const Bound& v);     // (probe_ch)
nb::object probe_count(nb::handle self, const Bound& v);        // (probe_ch)
nb::object probe_list(nb::handle self, const Bound& v);         // (probe_ch)
nb::object trigger_count(nb::handle self, const Bound& v);      // (probe_ch)

}  // namespace chanasm::asm_
