// STAND-IN until this screen family lands: every screen here shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"

namespace hmi {

void ScrB6() {
    ScrX();
} // STAND-IN
void ScrB7() {
    ScrX();
} // STAND-IN
void ScrD6() {
    ScrX();
} // STAND-IN
void ScrD7() {
    ScrX();
} // STAND-IN

} // namespace hmi
