// In-process bcrypt with libxcrypt: crypt_gensalt_rn takes its salt from the kernel's random
// source, crypt_rn hashes into a work area that is wiped before it is freed.
#include "PasswordHash.h"

#include <crypt.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kPrefix = "$2y$";
constexpr size_t kHashLength = 60;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;

std::atomic<int> hashCost{kDefaultHashCost};

struct WipedCryptData {
    crypt_data data{};
    ~WipedCryptData() { explicit_bzero(&data, sizeof data); }
};

} // namespace

void setPasswordHashCost(int cost)
{
    if (cost >= kMinCost && cost <= kMaxCost)
        hashCost = cost;
}

int passwordHashCost()
{
    return hashCost;
}

bool isPasswordHash(std::string_view text)
{
    return text.substr(0, std::strlen(kPrefix)) == kPrefix;
}

std::optional<std::string> hashPassword(std::string_view password)
{
    if (password.find('\0') != std::string_view::npos)
        return std::nullopt;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(kPrefix, static_cast<unsigned long>(hashCost.load()), nullptr, 0, setting, sizeof setting)
        == nullptr)
        return std::nullopt;
    auto work = std::make_unique<WipedCryptData>();
    std::string phrase(password);
    const char* hash = crypt_rn(phrase.c_str(), setting, &work->data, sizeof work->data);
    explicit_bzero(phrase.data(), phrase.size());
    // A failed crypt_rn gives null or a text starting with '*'.
    if (hash == nullptr || !isPasswordHash(hash) || std::strlen(hash) != kHashLength)
        return std::nullopt;
    return std::string(hash);
}
