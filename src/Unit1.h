#pragma once

#include "platform/Forms.h"

#include <cstdint>

// The main window: the logo and title, the choice of sound, the beat interval and the exercise length,
// the elapsed time, the START/STOP button and the link to the maker's site.
class TForm1 : public TForm {
public:
    // The components and handlers, known by name to the loader of the window description.
    TImage* Image1 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TComboBox* ComboBox1 = nullptr;
    TComboBox* ComboBox2 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TImage* Image2 = nullptr;
    TTimer* Timer1 = nullptr;
    TImage* Image3 = nullptr;
    TImage* Image4 = nullptr;
    TTimer* Timer2 = nullptr;
    TRadioButton* RadioButton3 = nullptr;
    TRadioButton* RadioButton2 = nullptr;
    TRadioButton* RadioButton1 = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* Label8 = nullptr;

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
