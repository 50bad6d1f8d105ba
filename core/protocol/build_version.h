#pragma once

namespace pelorin {

// The version text of the programs: printed for their version option and
// sent by the agent's daemon client as its client version. The build makes
// it from the release number and the commit (cmake/PelorinVersion.cmake), in
// a source file of its own, so that a new commit recompiles that file alone.
extern const char kBuildVersion[];

}  // namespace pelorin
