#pragma once

namespace sh::batch {

// What makes a row a repeat: its site (the window's rule), or its registrable domain.
enum class Unique { Site, Domain };

}  // namespace sh::batch
