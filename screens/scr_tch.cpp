// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrB3() {
    ScrX();
} // STAND-IN
void ScrB4() {
    ScrX();
} // STAND-IN
void ScrD3() {
    ScrX();
} // STAND-IN
void ScrD4() {
    ScrX();
} // STAND-IN

} // namespace hmi
