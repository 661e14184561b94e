// The topical index text, generated at build time from Nave's Topical Bible
// (tools/make-topical-index) and assembled into read-only data. The path
// comes from the build (LUMARION_TOPICAL_INDEX); the file is a dependency of
// this object, so a regenerated index rebuilds the library.
#include "topical.h"

#ifndef LUMARION_TOPICAL_INDEX
#error "LUMARION_TOPICAL_INDEX must name the generated topical index text"
#endif

__asm__(
    ".pushsection .rodata.lumarion_topical,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl lumarion_topical_begin\n"
    ".hidden lumarion_topical_begin\n"
    ".type lumarion_topical_begin, @object\n"
    "lumarion_topical_begin:\n"
    ".incbin \"" LUMARION_TOPICAL_INDEX "\"\n"
    ".globl lumarion_topical_end\n"
    ".hidden lumarion_topical_end\n"
    ".type lumarion_topical_end, @object\n"
    "lumarion_topical_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" __attribute__((visibility("hidden"))) const char lumarion_topical_begin[];
extern "C" __attribute__((visibility("hidden"))) const char lumarion_topical_end[];

namespace scripture {

std::string_view embedded_topical_text() {
  return std::string_view(lumarion_topical_begin,
                          static_cast<std::size_t>(lumarion_topical_end - lumarion_topical_begin));
}

}  // namespace scripture
