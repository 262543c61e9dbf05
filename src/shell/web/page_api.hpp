// The page side of the command channel: the script injected at document start that defines
// window.murmelix.{invoke, listen, emit}, and the one delivery call that brings events to it.
// Pure text; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::shell {

// The scheme and host the page posts its calls to: fetch("ipc://localhost/<command>").
inline constexpr std::string_view kIpcScheme = "ipc";
// The request header that carries the shell's call token. Not the address: the answer's URL is
// in every Response, which page scripts can reach.
inline constexpr std::string_view kCallTokenHeader = "X-Murmelix-Call";

// The user script that defines window.murmelix in top-level pages whose origin is one of
// `origins` (other pages get nothing); its calls carry `token` in kCallTokenHeader.
std::string page_api_script(std::string_view token, const std::vector<std::string>& origins);

// One delivery of `event` with the JSON text `payload_json` to the page's handlers `ids`, as an
// entry of a batch: deliveries are joined as they come, and delivery_script hands them over.
std::string delivery_entry(std::string_view event, std::string_view payload_json,
                           const std::vector<std::uint64_t>& ids);
// A script that hands the joined `entries` to the page, in their order. They travel as one
// string literal that the page parses as JSON, payloads as strings inside, so no text of them
// can run.
std::string delivery_script(std::string_view entries);

}  // namespace murmelix::shell
