// SPDX-License-Identifier: MIT
#include "sim/fields.h"
#include <array>
#include <cctype>
#include <utility>
#include "core/status_block.h"

namespace hmi::sim {

namespace {

// The map of core/fields.inc, as the scenario files name it.
constexpr NamedField Named(const FieldInfo& i) {
    return NamedField{i.name, i.f.off, i.f.width, i.enc, i.lo, i.hi};
}

template <size_t... I> constexpr std::array<NamedField, sizeof...(I)> AllNamed(std::index_sequence<I...>) {
    return {Named(kFieldMap[I])...};
}
constexpr auto kFields = AllNamed(std::make_index_sequence<kFieldCount>{});

bool SameName(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    // Both strings must end together, so a mere prefix doesn't match.
    return a[i] == 0 && i == b.size();
}

const NamedField* ByName(const std::string& name) {
    for (const NamedField& f : kFields)
        if (SameName(f.name, name)) return &f;
    return nullptr;
}

} // namespace

const NamedField* FindField(const std::string& name) {
    if (const NamedField* f = ByName(name)) return f;
    // Aliases come second, so a current name wins, and an alias must lead to a table name, not to
    // another alias.
    for (const FieldAlias& a : kFieldAliases)
        if (SameName(a.old, name)) return ByName(a.name);
    return nullptr;
}

const NamedField* Fields(int* count) {
    *count = int(kFields.size());
    return kFields.data();
}

void PutBE(uint8_t* block, int off, int width, int64_t v) {
    for (int i = width - 1; i >= 0; --i) {
        // Filling from the last byte, -2 at width 3 becomes FF FF FE.
        block[off + i] = uint8_t(v & 0xFF);
        v >>= 8;
    }
}

int32_t Get24(const uint8_t* b, int off) {
    int32_t v = (int32_t(b[off]) << 16) | (int32_t(b[off + 1]) << 8) | b[off + 2];
    // Bit 23 is the sign: 0xFFFFFE less 0x1000000 gives -2.
    return v & 0x800000 ? v - 0x1000000 : v;
}

int Get16(const uint8_t* b, int off) {
    return (b[off] << 8) | b[off + 1];
}

} // namespace hmi::sim
