#pragma once
// A stand-in for the web view that is handed each channel message with its receipt: the room a
// message takes in its channel comes back when the receipt is released, as the web view releases
// it once the message is delivered. Subclasses decide when to release (channel_send_counted).

#include "shell/channel/command.hpp"

#include <string>

namespace test_support {

class ReceiptPage : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t, shell::CommandReply) override {}
    void channel_send(uint32_t id, shell::ChannelMessage message) override {
        channel_send_counted(id, std::move(message), {});
    }

  private:
    std::string m_label = "main";
};

} // namespace test_support
