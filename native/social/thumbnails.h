#pragma once
// Post thumbnails and account pictures, kept in "social-thumbs" in the cache
// folder under the SHA-256 of their address. Only JPEG, PNG, WebP and GIF
// are kept; a picture is at most 8 MiB; never an error to the caller.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "social/social_net.h"

namespace fennlow::social {

inline constexpr uint64_t kLargestThumbnail = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds kThumbnailTimeLimit{30};

// Whether the first bytes are those of a JPEG, PNG, WebP or GIF picture.
bool is_picture_start(std::string_view first_bytes);
// The local path of the picture, or none when none could be stored.
std::optional<std::string> fetch_post_thumbnails(const SocialNet& net, const std::string& address);

}  // namespace fennlow::social
