#pragma once

// The words that name what became of a request and of a page: in the messages of a batch,
// in its --verbose notes and in the store.

#include <string>
#include <vector>

#include "harvest/harvest_run.h"
#include "web/request_details.h"

namespace sh::batch {

// Why a request gave no page, in a few words: "HTTP 503", "the reply was cut off (...)",
// "no reply within the time limit", ...; empty for a 2xx reply that came whole.
std::string failureCause(const sh::web::RequestDetails& request);

// What --verbose says about one fetched page: why it failed, whether its body was cut at
// the cap, whether lines were given up. Nothing for a page that went well.
std::vector<std::string> pageNotes(const sh::harvest::FetchedPage& page);

// How the service blocked a request: "its verification page", "a redirect to its
// verification page" (one that did not load), "HTTP 429", "HTTP 403".
std::string blockName(sh::harvest::Block block);

}  // namespace sh::batch
