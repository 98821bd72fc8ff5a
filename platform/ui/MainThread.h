// The view and layer tree belongs to the main thread (RunLoop::main()). Every toolkit entry that
// touches the tree asserts it in debug builds; image creation and off-screen drawing through
// platform/graphics may run anywhere.
#pragma once

#include <cassert>

#include "platform/foundation/RunLoop.h"

#ifdef NDEBUG
#define QV_ASSERT_MAIN() ((void)0)
#else
#define QV_ASSERT_MAIN() assert(::platform::RunLoop::isMainThread() && "view tree used off the main thread")
#endif
