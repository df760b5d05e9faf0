#include "engine/batch_backends.hpp"

#include <memory>
#include <stdexcept>

#include "cpu/cpu_stepper.hpp"

namespace morvanto::engine {
namespace {

class BatchCpuBackend final : public Backend {
  public:
    BatchCpuBackend(const RuleTable& rule, std::uint32_t width, std::uint32_t height)
        : stepper_(rule, width, height, 1) {}

    std::string kind() const override { return "cpu"; }
    std::string device() const override { return stepper_.device(); }
    void set_grid(const std::uint8_t* cells) override { stepper_.set_grid(cells); }
    void read_grid(std::uint8_t* cells) override { stepper_.read_grid(cells); }
    void set_rule(const RuleTable& rule) override { stepper_.set_rule(rule); }
    void step(std::uint64_t generations) override { stepper_.step(generations); }

  private:
    cpu::CpuStepper stepper_;
};

}  // namespace

std::string batch_backend_kind(const std::string& requested) {
    if (requested == "auto" || requested == "cpu") return "cpu";
    if (requested == "gpu") {
        throw std::invalid_argument(
            "batches run on the CPU; use backend 'cpu' or 'auto', or batch=False for the GPU");
    }
    throw std::invalid_argument("the backend is 'auto', 'cpu' or 'gpu', not '" + requested + "'");
}

Batch::MakeBackend batch_backends(const std::string& kind, std::uint32_t width,
                                  std::uint32_t height) {
    if (kind != "cpu") throw std::invalid_argument("no batch backend '" + kind + "'");
    return [width, height](const RuleTable& rule) -> std::unique_ptr<Backend> {
        return std::make_unique<BatchCpuBackend>(rule, width, height);
    };
}

}  // namespace morvanto::engine
