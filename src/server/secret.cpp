// The password in memory: one buffer, never grown (a copy would leave the
// old bytes behind), wiped when done; and which source gives it. The same
// on every system.
#include "console_password.h"

#include "platform.h"
#include "user_error.h"

#include <algorithm>
#include <cstring>

namespace nimbrel {

Secret::Secret(std::string_view text)
    : data_(new char[std::max(kMaxPasswordBytes, text.size())])
    , size_(text.size())
    , capacity_(std::max(kMaxPasswordBytes, text.size()))
{
    std::memcpy(data_.get(), text.data(), text.size());
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_))
    , size_(other.size_)
    , capacity_(other.capacity_)
{
    other.size_ = other.capacity_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        wipe();
        data_ = std::move(other.data_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

bool Secret::push_back(char c)
{
    if (!data_) {
        data_.reset(new char[kMaxPasswordBytes]);
        capacity_ = kMaxPasswordBytes;
    }
    if (size_ == capacity_)
        return false;
    data_[size_++] = c;
    return true;
}

void Secret::pop_back()
{
    if (size_ > 0)
        data_[--size_] = 0;
}

void Secret::wipe()
{
    if (data_)
        platform::Wipe(data_.get(), capacity_);
    size_ = 0;
}

Secret ReadConsolePassword(const PasswordRequest& request)
{
    if (!request.passwordFile.empty())
        return ReadPasswordFile(request.passwordFile);
    if (Secret fromEnvironment = PasswordFromEnvironment(); !fromEnvironment.empty())
        return fromEnvironment;
    return AskPassword(request.prompt);
}

} // namespace nimbrel
