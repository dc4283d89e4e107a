/*
 * Keeps the built-in style sheet as one string constant in the program and hands out a view of it.
 * NewLandingPage asks for it when its css argument is empty, copies it into the page's
 * configuration, and Render then places it between the style tags as it stands. The browser
 * therefore receives the text unchanged, the CSS comment inside it included, and the text must not
 * contain a closing style tag, which would end the sheet early. Nothing here is computed or
 * modified at run time, so calls need no order and no locking.
 */
#include "server/default_style.h"

namespace server {
namespace {

// Rules of equal specificity are decided by order, and a media query adds none. The second block's
// h1 and li rules therefore override the first narrow-screen block, which is why that block is
// repeated after them; the reduced-motion block must stay last, or the animations would come back
// on. Registering the two gradient variables as colours lets gradient-swap blend them;
// unregistered, they would jump from one value to the other. Sizes in em multiply through nesting:
// a link in a card is 18 x 1.6 x 1.5 = 43.2px. A card hovered at the top of its float sits 10 + 5
// = 15px higher.
constexpr std::string_view kDefaultStyle = R"css(body {
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #ffffff;
    margin: 0;
    padding: 20px;
    box-sizing: border-box;
    display: flex;
    flex-direction: column;
    align-items: center;
    justify-content: center;
    min-height: 100vh;
    background: linear-gradient(45deg, #6e7dff, #00b5e2);
}

h1 {
    font-size: 4.5em;
    font-weight: bold;
    color: #ffffff;
    text-shadow: 2px 4px 12px rgba(0, 0, 0, 0.3);
    margin: 0;
    text-align: center;
}

h2 {
    font-size: 2em;
    font-weight: bold;
    color: #ffffff;
    text-shadow: 1px 2px 6px rgba(0, 0, 0, 0.25);
    margin: 20px 0 10px;
}

ul {
    list-style: none;
    padding: 0;
    margin: 50px 0;
    width: 100%;
    display: flex;
    flex-direction: column;
    align-items: center;
}

li {
    background: rgba(255, 255, 255, 0.15);
    border-radius: 20px;
    -webkit-backdrop-filter: blur(10px);
    backdrop-filter: blur(10px);
    padding: 25px;
    width: 80%;
    max-width: 600px;
    box-sizing: border-box;
    margin: 15px 0;
    font-size: 1.6em;
    text-align: center;
    cursor: pointer;
    transition: transform 0.4s ease, box-shadow 0.4s ease;
}

li:hover {
    transform: translateY(-5px) scale(1.05);
    box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
}

a {
    color: #ffffff;
    font-weight: bold;
    font-size: 1.5em;
    text-decoration: none;
    display: inline-block;
    padding: 8px 24px;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.1);
    transition: background 0.4s ease, transform 0.4s ease;
}

a:hover {
    background: rgba(255, 255, 255, 0.3);
    transform: scale(1.1);
}

a:focus-visible,
button:focus-visible {
    outline: 2px solid #ffffff;
    outline-offset: 4px;
}

button {
    font-family: inherit;
    font-size: 1em;
    font-weight: bold;
    color: #ffffff;
    background: rgba(255, 255, 255, 0.2);
    border: 1px solid rgba(255, 255, 255, 0.4);
    border-radius: 12px;
    padding: 10px 24px;
    cursor: pointer;
    transition: background 0.4s ease, transform 0.4s ease;
}

button:hover {
    background: rgba(255, 255, 255, 0.35);
    transform: scale(1.05);
}

.version {
    font-size: 1.3em;
    color: #e8e8e8;
    margin: 50px auto 0;
    max-width: 800px;
    text-align: center;
}

::selection {
    background: rgba(255, 255, 255, 0.3);
    color: #ffffff;
}

@media (max-width: 768px) {
    h1 {
        font-size: 3.5em;
    }

    li {
        width: 90%;
        font-size: 1.4em;
    }
}

@property --gradient-from {
    syntax: '<color>';
    inherits: false;
    initial-value: #6e7dff;
}

@property --gradient-to {
    syntax: '<color>';
    inherits: false;
    initial-value: #00b5e2;
}

body {
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #ffffff;
    margin: 0;
    padding: 20px;
    box-sizing: border-box;
    display: flex;
    flex-direction: column;
    align-items: center;
    justify-content: center;
    min-height: 100vh;
    background: linear-gradient(45deg, var(--gradient-from), var(--gradient-to));
    animation: gradient-swap 8s ease-in-out infinite alternate;
}

h1 {
    font-size: 4.5em;
    font-weight: bold;
    color: #ffffff;
    text-shadow: 2px 4px 12px rgba(0, 0, 0, 0.3);
    margin: 0;
    text-align: center;
    animation: bounce 3s ease-in-out infinite;
}

h2 {
    font-size: 2em;
    font-weight: bold;
    color: #ffffff;
    text-shadow: 1px 2px 6px rgba(0, 0, 0, 0.25);
    margin: 20px 0 10px;
}

ul {
    list-style: none;
    padding: 0;
    margin: 50px 0;
    width: 100%;
    display: flex;
    flex-direction: column;
    align-items: center;
}

li {
    background: rgba(255, 255, 255, 0.15);
    border-radius: 20px;
    -webkit-backdrop-filter: blur(10px);
    backdrop-filter: blur(10px);
    padding: 25px;
    width: 80%;
    max-width: 600px;
    box-sizing: border-box;
    margin: 15px 0;
    font-size: 1.6em;
    text-align: center;
    cursor: pointer;
    transition: transform 0.4s ease, box-shadow 0.4s ease;
    animation: float 5s ease-in-out infinite alternate;
}

li:hover {
    transform: translateY(-5px) scale(1.05);
    box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
}

a {
    color: #ffffff;
    font-weight: bold;
    font-size: 1.5em;
    text-decoration: none;
    display: inline-block;
    padding: 8px 24px;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.1);
    transition: background 0.4s ease, transform 0.4s ease;
    animation: pulse 3s ease-in-out infinite;
}

a:hover {
    background: rgba(255, 255, 255, 0.3);
    transform: scale(1.1);
    animation: none;
}

a:focus-visible,
button:focus-visible {
    outline: 2px solid #ffffff;
    outline-offset: 4px;
}

button {
    font-family: inherit;
    font-size: 1em;
    font-weight: bold;
    color: #ffffff;
    background: rgba(255, 255, 255, 0.2);
    border: 1px solid rgba(255, 255, 255, 0.4);
    border-radius: 12px;
    padding: 10px 24px;
    cursor: pointer;
    transition: background 0.4s ease, transform 0.4s ease;
}

button:hover {
    background: rgba(255, 255, 255, 0.35);
    transform: scale(1.05);
}

.version {
    font-size: 1.3em;
    color: #e8e8e8;
    margin: 50px auto 0;
    max-width: 800px;
    text-align: center;
}

::selection {
    background: rgba(255, 255, 255, 0.3);
    color: #ffffff;
}

@media (max-width: 768px) {
    h1 {
        font-size: 3.5em;
    }

    li {
        width: 90%;
        font-size: 1.4em;
    }
}

@keyframes gradient-swap {
    from {
        --gradient-from: #6e7dff;
        --gradient-to: #00b5e2;
    }
    to {
        --gradient-from: #00b5e2;
        --gradient-to: #6e7dff;
    }
}

/* The loops move elements with the individual translate and scale properties, so that
   a card's hover transform still applies on top of its float. */
@keyframes bounce {
    0%, 100% {
        translate: 0 0;
    }
    50% {
        translate: 0 -10px;
    }
}

@keyframes float {
    from {
        translate: 0 0;
    }
    to {
        translate: 0 -10px;
    }
}

@keyframes pulse {
    0%, 100% {
        scale: 1;
    }
    50% {
        scale: 1.05;
    }
}

@media (prefers-reduced-motion: reduce) {
    body,
    h1,
    li,
    a {
        animation: none;
    }
}
)css";

}  // namespace

// Returns a pointer and a length, not a copy. The view stays valid for the whole run because it
// refers to a string literal, so a caller may keep it without owning anything; NewLandingPage
// still makes a std::string of it, since its configuration struct owns its CSS. The text is never
// empty. It starts directly with the first rule, as nothing stands between the raw string's
// opening and "body", and it ends with a line feed, because the closing delimiter is on a line of
// its own. Render adds another line feed after it, which leaves a harmless blank line in the page.
std::string_view DefaultStyle() { return kDefaultStyle; }

}  // namespace server
