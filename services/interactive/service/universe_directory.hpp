#pragma once
// The paper market's instrument universe as the broker's instrument directory.

#include "broker/market_view.hpp"
#include "kz/instruments.hpp"

namespace kz::interactive {

class UniverseDirectory final : public broker::InstrumentDirectory {
  public:
    explicit UniverseDirectory(const market::Universe& universe) : universe_(universe) {}
    [[nodiscard]] std::optional<broker::InstrumentInfo> find(
        std::int64_t instrument_id) const override;

  private:
    const market::Universe& universe_;
};

}  // namespace kz::interactive
