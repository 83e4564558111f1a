// Standard input, output and error that the program was started without.
//
// A closed descriptor 0, 1 or 2 would be taken by the next descriptor the
// program opens (the wait set, a serial line, a log), and the console would
// then write into it or read keys from it. Each one found closed gets
// /dev/null under its own number; this runs before anything else is opened.
#pragma once

namespace vorbex::platform::host {

void OccupyClosedStandardDescriptors();

}  // namespace vorbex::platform::host
