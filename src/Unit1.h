#pragma once

#include "platform/forms/Form.h"
#include "platform/forms/FormDescription.h"
#include "platform/system/Timers.h"
#include "platform/widgets/Controls.h"

#include <cstdint>

// The main window: the logo and title, the choice of sound, the beat interval and the exercise length,
// the elapsed time, the START/STOP button and the link to the maker's site.
class TForm1 : public TForm {
public:
    // The components and handlers, known by name to the loader of the window description.
    TImage* Image1 = nullptr;              // the logo at the top
    TLabel* Label1 = nullptr;              // the title "TAKTOWIK"
    TLabel* Label2 = nullptr;              // "w odstępach co ", in front of the beat interval's list
    TLabel* Label3 = nullptr;              // "czas trwania ćwiczenia", in front of the exercise length's list
    TComboBox* ComboBox1 = nullptr;        // the beat interval, 1 to 60 seconds
    TComboBox* ComboBox2 = nullptr;        // the exercise length, 1 to 60 minutes
    TLabel* Label4 = nullptr;              // "sekund/y", the unit after the beat interval's list
    TLabel* Label5 = nullptr;              // "minut/y", the unit after the exercise length's list
    TLabel* Label6 = nullptr;              // the elapsed time, "Długość ćwiczenia: m:ss"
    TImage* Image2 = nullptr;              // the START/STOP button, showing the picture of Image3 or Image4
    TTimer* Timer1 = nullptr;              // the beat: plays the clip at every interval and ends the exercise
    TImage* Image3 = nullptr;              // hidden: holds the STOP picture for the button
    TImage* Image4 = nullptr;              // hidden: holds the START picture for the button
    TTimer* Timer2 = nullptr;              // the clock of the elapsed time: one tick a second
    TRadioButton* RadioButton3 = nullptr;  // sound C
    TRadioButton* RadioButton2 = nullptr;  // sound B
    TRadioButton* RadioButton1 = nullptr;  // sound A, chosen at the start
    TLabel* Label7 = nullptr;              // "Rodzaj dźwięku", above the choice of sound
    TLabel* Label8 = nullptr;              // the link to the maker's site

    void FormCreate(TObject* Sender);
    void ComboBox1Change(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void Image2Click(TObject* Sender);
    void Timer2Timer(TObject* Sender);
    void Label8Click(TObject* Sender);

protected:
    const TPublished& Published() const override;
};

// The stored description of the main window, from which the application object builds it.
extern const FormDesc Form1Description;

// The one main window, set before it is built.
extern TForm1* Form1;

// The three clips, complete RIFF/WAVE file images inside the program; null until loaded.
extern const void* Sound1;
extern const void* Sound2;
extern const void* Sound3;

// Clock ticks handled since the last START: the exercise's whole seconds.
extern std::int32_t ElapsedSeconds;

// The address that the link at the foot of the window opens.
extern const char* const MakerAddress;

// Finds a resource of the program by name and type (letter case does not matter) and returns its
// first byte inside the program image, valid for the whole run. `size` receives the resource's length
// as soon as the resource is found. Throws Exception with the system's text for the error when the
// resource is missing, empty, or cannot be loaded.
const void* GetResourceData(const char* name, const char* type, std::int32_t& size);

// Plays the clip of the sound chosen at this moment; returns at once.
void PlaySelectedSound();

// Shows ElapsedSeconds as minutes and two-digit seconds behind the label's prefix.
void ShowElapsedTime();

// Tells the user of a screen reader how the exercise is over (stopped or ended), with the elapsed time
// shown at that moment, without moving the focus.
void AnnounceExerciseOver(const QString& how);
