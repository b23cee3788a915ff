// Status values in the style of the platform's HRESULT: negative on failure.
#pragma once

#include <cstdint>

namespace rcdrop {

using status = std::int32_t;

constexpr bool failed(status s) { return s < 0; }

constexpr status s_ok = 0;
constexpr status s_false = 1;

// Well-known structured-storage failure codes, so that messages carry the
// numbers a Windows user would recognise.
constexpr status e_fail = static_cast<status>(0x80004005u);
constexpr status stg_e_invalidfunction = static_cast<status>(0x80030001u);
constexpr status stg_e_filenotfound = static_cast<status>(0x80030002u);
constexpr status stg_e_pathnotfound = static_cast<status>(0x80030003u);
constexpr status stg_e_accessdenied = static_cast<status>(0x80030005u);
constexpr status stg_e_insufficientmemory = static_cast<status>(0x80030008u);
constexpr status stg_e_seekerror = static_cast<status>(0x80030019u);
constexpr status stg_e_writefault = static_cast<status>(0x8003001Du);
constexpr status stg_e_readfault = static_cast<status>(0x8003001Eu);
constexpr status stg_e_sharerequired_violation = static_cast<status>(0x80030020u);
constexpr status stg_e_filealreadyexists = static_cast<status>(0x80030050u);
constexpr status stg_e_invalidparameter = static_cast<status>(0x80030057u);
constexpr status stg_e_mediumfull = static_cast<status>(0x80030070u);
constexpr status stg_e_reverted = static_cast<status>(0x80030102u);
constexpr status stg_e_invalidheader = static_cast<status>(0x800300FBu);
constexpr status stg_e_invalidname = static_cast<status>(0x800300FCu);
constexpr status stg_e_docfilecorrupt = static_cast<status>(0x80030109u);

}  // namespace rcdrop
