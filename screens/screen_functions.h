// SPDX-License-Identifier: MIT
// The screen functions the mode table of the dispatcher calls. Each draws one
// frame from the frame's block after Background(), sets its soft-key labels in the soft-key bar and
// ends with the message line; none presents the frame.
#pragma once

namespace hmi {

// Grinding cycle screens.
void ScrB1();      // P cycle parameters
void ScrD1();      // P cycle run
void ScrB2();      // A cycle parameters
void ScrD2();      // A cycle run
void ScrA1();      // manual mode
void ScrB6();      // plain P cycle parameters
void ScrB7();      // plain A cycle parameters
void ScrD6();      // plain P cycle run
void ScrD7();      // plain A cycle run
void ScrB3();      // touch sequence parameters
void ScrB4();      // second touch sequence parameters
void ScrD3();      // touch sequence run
void ScrD4();      // second touch sequence run
void ScrB5();      // W cycle position list
void ScrD5();      // W cycle run
void ScrRadius();  // radius cycle run
void ScrPRadius(); // radius cycle parameters

// Program, setup and diagnostic screens.
void ScrC();        // program selection and machine parameters
void InitPgmList(); // rebuild the language-dependent program-list texts
// The program list's row for program code `code` as ScrC shows it, in the
// language loaded; nullptr for a code the list has no row for.
const char* ProgramListText(int code);
void ScrB10();      // program group editing
void ScrD10();      // program group run
void ScrJ1();       // axis panel with "SET"
void ScrJ2();       // messages that need the operator
void ScrJ3();       // "SETUP" count
void ScrJ4();       // "ADJ DIA" count
void ScrJ5();       // logo with "GO"
void ScrJ7();       // the start-up picture
void ScrDGN();      // inputs and outputs
void ScrJ6();       // offsets
void ScrSee();      // axis parameters
void ScrE1();       // diameter functions
void ScrB11();      // diameter function parameters
void ScrKuzel();    // taper grinding run
void ScrPKuzel();   // taper grinding parameters
void ScrKK();       // camber grinding run
void ScrKKP();      // camber grinding parameters
void ScrKOR();      // KOR screen
void ScrLaser();    // laser screen

// The dispatcher's own fallbacks.
void ScrErr(); // mode 7: "Error MODE"
void ScrX();   // every mode without a screen: "UNKNOWN MODE" and the LCD box

} // namespace hmi
