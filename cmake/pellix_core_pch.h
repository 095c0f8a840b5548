// Precompiled header of the core sources that never see Python (everything but host/): the
// standard headers most of them parse, which is about half of a typical unit's compile time.
// Standard headers only, so that no unit depends on the project's headers through it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
