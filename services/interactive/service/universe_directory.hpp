#pragma once
// The paper market's instrument universe as the broker's instrument directory, and as the
// expiry terms the day roll settles by.

#include "broker/day_roll.hpp"
#include "broker/market_view.hpp"
#include "kz/instruments.hpp"

namespace kz::interactive {

class UniverseDirectory final : public broker::InstrumentDirectory, public broker::ExpiryDirectory {
  public:
    explicit UniverseDirectory(const market::Universe& universe) : universe_(universe) {}
    [[nodiscard]] std::optional<broker::InstrumentInfo> find(
        std::int64_t instrument_id) const override;
    [[nodiscard]] std::optional<broker::ExpiryTerms> expiry_of(
        std::int64_t instrument_id) const override;

  private:
    const market::Universe& universe_;
};

}  // namespace kz::interactive
