import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './terminal/theme.css';
import { RootSwitch } from './terminal/RootSwitch';

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('[App] root element missing from the start page');

createRoot(rootElement).render(
  <StrictMode>
    <RootSwitch />
  </StrictMode>,
);
