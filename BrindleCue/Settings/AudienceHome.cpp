#include "BrindleCue/Settings/AudienceHome.hpp"

// The interface has no code of its own; this file gives its meta-object a home.
