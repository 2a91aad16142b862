#pragma once

// The words that name what became of a request and of a page: in the messages of a batch,
// in its --verbose notes and in the store.

#include <string>
#include <vector>

#include "engines/page_source.h"
#include "harvest/harvest_run.h"
#include "web/request_details.h"

namespace sh::batch {

// Why a request gave no page, in a few words: "HTTP 503", "the reply was cut off (...)",
// "no reply within the time limit", ...; empty for a 2xx reply that came whole.
std::string failureCause(const sh::web::RequestDetails& request);

// What --verbose says about one fetched page: why it failed (its body cut at the cap
// among the causes), then what the reader gave up (the reading's notes). Nothing for a
// page that went well.
std::vector<std::string> pageNotes(const sh::web::RequestDetails& request,
                                   const sh::engines::PageReading& reading);

// How the service blocked a request: "its verification page", "a redirect to its
// verification page" (one that did not load), "an empty reply", "HTTP 429", "HTTP 403".
std::string blockName(sh::engines::Block block);
// The same for the harvest's own blocks (the suggestion service's).
std::string blockName(sh::harvest::Block block);

}  // namespace sh::batch
