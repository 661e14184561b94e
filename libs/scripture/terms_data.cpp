// biblical-terms.json, assembled into read-only data at build time. The path
// comes from the build (LUMARION_TERMS_JSON); the file is a dependency of this
// object, so editing it rebuilds the library.
#include "terms.h"

#ifndef LUMARION_TERMS_JSON
#error "LUMARION_TERMS_JSON must name biblical-terms.json"
#endif

__asm__(
    ".pushsection .rodata.lumarion_terms,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl lumarion_terms_begin\n"
    ".hidden lumarion_terms_begin\n"
    ".type lumarion_terms_begin, @object\n"
    "lumarion_terms_begin:\n"
    ".incbin \"" LUMARION_TERMS_JSON "\"\n"
    ".globl lumarion_terms_end\n"
    ".hidden lumarion_terms_end\n"
    ".type lumarion_terms_end, @object\n"
    "lumarion_terms_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" __attribute__((visibility("hidden"))) const char lumarion_terms_begin[];
extern "C" __attribute__((visibility("hidden"))) const char lumarion_terms_end[];

namespace scripture {

std::string_view embedded_terms_text() {
  return std::string_view(lumarion_terms_begin,
                          static_cast<std::size_t>(lumarion_terms_end - lumarion_terms_begin));
}

}  // namespace scripture
