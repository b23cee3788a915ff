// Statuses in the style of the platform's HRESULT: a code that is negative on
// failure. The type cannot be ignored by accident: a call whose status is
// dropped does not compile where warnings are errors.
#pragma once

#include <cstdint>

namespace rcdrop {

class [[nodiscard]] status {
 public:
  constexpr status() = default;  // s_ok
  constexpr explicit status(std::int32_t code) : code_(code) {}

  constexpr bool failed() const { return code_ < 0; }
  // The number, for messages: signed, as the platform prints an HRESULT with %d.
  constexpr std::int32_t code() const { return code_; }

  constexpr bool operator==(status other) const { return code_ == other.code_; }
  constexpr bool operator!=(status other) const { return code_ != other.code_; }

 private:
  std::int32_t code_ = 0;
};

constexpr bool failed(status s) { return s.failed(); }

constexpr status s_ok{0};
// The second success, kept apart from s_ok where it means something: an
// enumerator's end, a readable file that is no compound document. Nothing
// else returns it.
constexpr status s_false{1};

constexpr status status_of(std::uint32_t hresult) {
  return status(static_cast<std::int32_t>(hresult));
}

// Well-known structured-storage failure codes, so that messages carry the
// numbers a Windows user would recognise.
constexpr status e_fail = status_of(0x80004005u);
constexpr status stg_e_invalidfunction = status_of(0x80030001u);
constexpr status stg_e_filenotfound = status_of(0x80030002u);
constexpr status stg_e_pathnotfound = status_of(0x80030003u);
constexpr status stg_e_accessdenied = status_of(0x80030005u);
constexpr status stg_e_insufficientmemory = status_of(0x80030008u);
constexpr status stg_e_seekerror = status_of(0x80030019u);
constexpr status stg_e_writefault = status_of(0x8003001Du);
constexpr status stg_e_readfault = status_of(0x8003001Eu);
constexpr status stg_e_sharerequired_violation = status_of(0x80030020u);
constexpr status stg_e_filealreadyexists = status_of(0x80030050u);
constexpr status stg_e_invalidparameter = status_of(0x80030057u);
constexpr status stg_e_mediumfull = status_of(0x80030070u);
constexpr status stg_e_reverted = status_of(0x80030102u);
constexpr status stg_e_invalidheader = status_of(0x800300FBu);
constexpr status stg_e_invalidname = status_of(0x800300FCu);
constexpr status stg_e_docfilecorrupt = status_of(0x80030109u);

}  // namespace rcdrop
